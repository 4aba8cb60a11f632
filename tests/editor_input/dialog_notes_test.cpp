// Messages made while a dialog is open reach the user while it is open: drawn where they cover
// none of its controls nor what it shows for reading, and spoken at once, in the order made.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/graphics/sdl2/sdl2.h"
#include "input_fixture.h"
#include "libdialog/libdialog.h"
#include "qv_environ.h"
#include "quovix/a11y.h"
#include "quovix/modules.h"
#include "qrdlg/qrdlg.h"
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
        // Every time a message is read counts: one read twice is a fault.
        for (const std::string& name : s.heard)
            if (name.rfind("Configuracoes salvas", 0) == 0) heard.push_back(name);
        std::remove(path.c_str());
    }
    EXPECT_TRUE(ed->settings.open);
    EXPECT_EQ(heard, made) << "each message is read out once, when it is made, oldest first";
}

namespace {

// Messages made one a frame, as operations report them: the status line, then a frame.
void make_messages(Sized& s, int count) {
    for (int i = 1; i <= count; ++i) {
        ed_status(s.in.ed(), i % 3 != 0, "Mensagem %d: o arquivo da pasta escolhida foi salvo", i);
        s.idle();
    }
}

// Each of the messages was read out once, in the order made: every reading counts, so one
// read twice is a fault.
void expect_all_heard(const Sized& s, int count) {
    std::vector<std::string> heard;
    for (const std::string& name : s.heard)
        if (name.rfind("Mensagem ", 0) == 0) heard.push_back(name);
    std::vector<std::string> made;
    for (int i = 1; i <= count; ++i)
        made.push_back("Mensagem " + std::to_string(i) +
                       ": o arquivo da pasta escolhida foi salvo");
    EXPECT_EQ(heard, made) << "each message is read out once it is made";
}

// The first item of the list named `list` in the last frame's tree.
const qv_a11y_node_rec* first_item(ed_state* ed, const char* list) {
    const qv_a11y_tree* tree = ed->a11y_tree;
    int32_t node = qv_a11y_find(tree, -1, QV_A11Y_LIST, list, 0);
    if (node < 0) return nullptr;
    for (int32_t c = qv_a11y_node(tree, node)->first_child; c >= 0;
         c = qv_a11y_node(tree, c)->next_sibling)
        if (qv_a11y_node(tree, c)->role == QV_A11Y_ITEM) return qv_a11y_node(tree, c);
    return nullptr;
}

struct Box {
    float x, y, w, h;
};

// The toasts drawn in the last frame that meet the box.
std::vector<std::string> toasts_over(ed_state* ed, const Box& b) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < ed->toast_count; ++i) {
        const ed_toast& t = ed->toasts[i];
        if (t.w > 0 && t.x < b.x + b.w && b.x < t.x + t.w && t.y < b.y + b.h && b.y < t.y + t.h)
            out.push_back(t.text);
    }
    return out;
}

// Whether the last frame drew a filled box at exactly that place (a row's or card's face).
bool drawn_at(Input& in, const Box& b) {
    std::istringstream lines(edh::draw_list(in.h));
    for (std::string line; std::getline(lines, line);) {
        unsigned kind;
        float x, y, w, h;
        if (std::sscanf(line.c_str(), "%u %f %f %f %f", &kind, &x, &y, &w, &h) == 5 &&
            (kind == QV_DRAW_FILL_RECT || kind == QV_DRAW_FILL_RRECT) &&
            std::fabs(x - b.x) < 0.5f && std::fabs(y - b.y) < 0.5f && std::fabs(w - b.w) < 0.5f &&
            h >= b.h - 0.5f)
            return true;
    }
    return false;
}

}  // namespace

// Three and seven messages while a dialog fills the window leave it its first row (the
// settings) or card (the libraries) as it was with none: drawn, uncovered, taking a press;
// the messages that do not stand wait and are read out all the same.
TEST(DialogNotes, AFullWindowDialogKeepsItsFirstRowAndCardUnderMessages) {
    std::string dir = scratch("cartoes");
    for (const char* name : {"quovix-bare", "quovix-nua"}) {
        std::string sub = dir + "/" + name;
        ASSERT_EQ(std::system(("mkdir -p '" + sub + "'").c_str()), 0);
        std::FILE* f = std::fopen((sub + "/library.toml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f,
                     "[library]\nname = \"%s\"\nversion = \"1.0.0\"\ncategory = \"Outra\"\n"
                     "description = \"d\"\ncolor = [10, 20, 30, 255]\n\n[build]\nshared = \"\"\n",
                     name);
        std::fclose(f);
    }
    struct Dialog {
        const char* button;  // the header button that opens it
        const char* list;
        bool (*open)(const ed_state*);
    };
    const Dialog dialogs[] = {{"Config", "Configurações", settings_is_open},
                              {"Bibliotecas", "Libraries", libman_is_open}};
    const Size sizes[] = {{"533x387", 533, 387, 0}, {"800x600", 800, 600, 0}};
    for (const Size& size : sizes)
        for (const Dialog& d : dialogs)
            for (int count : {3, 7}) {
                SCOPED_TRACE(std::string(size.name) + " " + d.list + " " + std::to_string(count));
                Input in;
                Sized s{in, size};
                ed_state* ed = in.ed();
                qv_libman_clear();
                ASSERT_EQ(qv_libman_scan(dir.c_str(), 2), 2) << qv_libman_last_error();
                s.idle();
                ed->toast_count = 0;
                ASSERT_TRUE(s.press(QV_A11Y_BUTTON, d.button));
                ASSERT_TRUE(d.open(ed));
                s.idle();
                const qv_a11y_node_rec* item = first_item(ed, d.list);
                ASSERT_NE(item, nullptr);
                const Box alone{item->x, item->y, item->w, item->h};
                ASSERT_TRUE(drawn_at(in, alone));
                s.heard.clear();
                make_messages(s, count);
                expect_all_heard(s, count);
                item = first_item(ed, d.list);
                ASSERT_NE(item, nullptr) << "the messages took the whole list";
                EXPECT_EQ((std::vector<float>{item->x, item->y, item->w, item->h}),
                          (std::vector<float>{alone.x, alone.y, alone.w, alone.h}));
                EXPECT_TRUE(drawn_at(in, alone)) << "the first row or card is not drawn whole";
                EXPECT_EQ(toasts_over(ed, alone), std::vector<std::string>{});
                int32_t standing = 0;
                for (int32_t i = 0; i < ed->toast_count; ++i) standing += ed->toasts[i].w > 0;
                EXPECT_GE(standing, 1) << "no message is shown";
                s.click(item->px, item->py);
                if (d.open == settings_is_open) {
                    EXPECT_EQ(ed->settings.selected, 0);
                    EXPECT_TRUE(ed->settings.value_editing);
                } else {
                    EXPECT_FALSE(libman_is_open(ed)) << "the card took no press";
                    bool told = false;
                    for (int32_t i = 0; i < ed->toast_count; ++i)
                        told = told || std::strstr(ed->toasts[i].text, "caminho do .so");
                    EXPECT_TRUE(told) << "the card's library was not tried";
                }
            }
    qv_libman_clear();
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

namespace {

// The last frame drawn as the window draws it (SDL's software renderer, with the interface
// fonts), saved as a grey PGM for zbarimg. False when nothing could be drawn or written.
bool screenshot(Input& in, const std::string& path) {
    qv_block* scene = edh::scene(in.h);
    qv_renderable* list = nullptr;
    if (!scene->type->on_draw(scene, edh::runtime(in.h), &list) || !list) return false;
    int w = in.ed()->window_w, h = in.ed()->window_h;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    bool ok = false;
    if (renderer) {
        qv::sdl2::execute(renderer, list, 1, surface);
        SDL_RenderFlush(renderer);
        std::string grey((size_t)w * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
                uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
                grey[(size_t)y * w + x] =
                    (char)((((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3);
            }
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fprintf(f, "P5\n%d %d\n255\n", w, h);
            ok = std::fwrite(grey.data(), 1, grey.size(), f) == grey.size();
            ok = std::fclose(f) == 0 && ok;
        }
        SDL_DestroyRenderer(renderer);
    }
    if (surface) SDL_FreeSurface(surface);
    qv_renderable_release(list);
    return ok;
}

// What zbarimg reads in the picture: the payloads of the codes it finds, as they are.
std::string zbar(const std::string& path) {
    std::string out, command = "/usr/bin/zbarimg --raw -q -Sbinary '" + path + "' 2>/dev/null";
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace

// Three and seven messages while a stack is shared as a QR code leave the code and the
// dialog's title free: the frame, drawn as the window draws it, decodes with zbarimg to the
// part the dialog shows, and every message is read out when made.
TEST(DialogNotes, MessagesLeaveTheSharedCodeReadable) {
    std::string assets = std::string(QV_SOURCE_DIR) + "/assets";
    setenv("QUOVIX_APPDIR", assets.c_str(), 0);
    ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
    const Size sizes[] = {{"533x387", 533, 387, 0}, {"800x600", 800, 600, 0}};
    for (const Size& size : sizes)
        for (int count : {3, 7}) {
            SCOPED_TRACE(std::string(size.name) + " " + std::to_string(count));
            Input in;
            Sized s{in, size};
            ed_state* ed = in.ed();
            in.build(R"([{"x": 40, "y": 40, "blocks": [
                {"type": "IO.Print", "inputs": ["olá do outro lado", ""], "id": "p"}]}])");
            s.idle();
            ed->toast_count = 0;
            const ed_block& b = in.blk("p");
            float bx, by;
            in.to_window(b.lx + 12, b.ly + 12, &bx, &by);
            s.frame({.x = bx, .y = by, .r_down = true});
            ASSERT_TRUE(s.press(QV_A11Y_MENU_ITEM, "Compartilhar pilha (QR)"));
            ASSERT_TRUE(ed->qrs_open);
            ASSERT_EQ(ed->qrs_parts, 1);
            s.heard.clear();
            make_messages(s, count);
            expect_all_heard(s, count);
            float x, y, w, h;
            qrs_geom(ed, &x, &y, &w, &h);
            const Box code{x + 12, y + 14, w - 24, w};  // the title, then the code w - 48 high
            EXPECT_EQ(toasts_over(ed, code), std::vector<std::string>{});
            int32_t standing = 0;
            for (int32_t i = 0; i < ed->toast_count; ++i) standing += ed->toasts[i].w > 0;
            EXPECT_GE(standing, 3) << "the messages wait instead of standing";
            std::string shot = scratch("qr_" + std::string(size.name) + ".pgm");
            ASSERT_TRUE(screenshot(in, shot));
            std::string expected = std::string("QV1|") + ed->qrs_id + "|1|1|" + ed->qrs_text;
            EXPECT_EQ(zbar(shot), expected) << "the code cannot be read";
            std::remove(shot.c_str());
        }
    qv::sdl2::fonts_close();
    TTF_Quit();
}
