// Messages leave free what the user presses and reads: outside dialogs no toast stands over a
// control of the window in any tab class (the scripts area's blocks and their inputs are the
// content toasts stand over), inside dialogs none stands over a text the dialog shows for
// reading; every message is still shown, and read out once, in the order made.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../fixtures/process.h"
#include "../fixtures/shell.h"
#include "quovix/a11y.h"
#include "quovix/graphics.h"
#include "qv_environ.h"
#include "screen_fixture.h"

#if defined(QV_FILES_MODULE) && defined(QV_WIDGETS_MODULE) && defined(QV_IMAGE_MODULE)

namespace {

namespace fs = std::filesystem;

// A window of that many pixels at an interface scale, in interface units: never below the
// least size the window system lets the window take.
struct Size {
    std::string name;
    int w, h;
};
Size at_scale(int w, int h, float scale) {
    char name[48];
    std::snprintf(name, sizeof name, "%dx%d scale %.1f", w, h, scale);
    return {name, std::max((int)std::lround(w / scale), ED_LEAST_WINDOW_W),
            std::max((int)std::lround(h / scale), ED_LEAST_WINDOW_H)};
}
std::vector<Size> sizes(std::initializer_list<std::pair<int, int>> pixels) {
    std::vector<Size> out;
    for (float scale : {1.f, 1.5f})
        for (auto [w, h] : pixels) out.push_back(at_scale(w, h, scale));
    return out;
}

struct Box {
    float x, y, w, h;
};
bool meet(const Box& a, const Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
// Whether `outer` holds `inner`, to a pixel.
bool holds(const Box& outer, const Box& inner) {
    return outer.x <= inner.x + 1 && outer.y <= inner.y + 1 &&
           outer.x + outer.w >= inner.x + inner.w - 1 && outer.y + outer.h >= inner.y + inner.h - 1;
}
std::string where(const Box& b) {
    char text[80];
    std::snprintf(text, sizeof text, "[%.0f,%.0f %.0fx%.0f]", b.x, b.y, b.w, b.h);
    return text;
}

// The editor with the file dialog and image modules bound beside the widgets, in a home and
// working folder of the test's own.
using ToastRoom = ModulesAtHome;

// Frames of one editor at one window size, pressed and typed as a user does; the alerts read
// out, frame after frame, in order.
struct Frames {
    Screen s;
    Size size;
    std::vector<std::string> heard;
    ed_state* ed() { return s.ed(); }
    const qv_a11y_tree* tree() { return s.ed()->a11y_tree; }
    void frame(edh::frame_input in) {
        in.win_w = size.w;
        in.win_h = size.h;
        ASSERT_TRUE(edh::input_frame(s.h, in));
        for (int32_t i = 0; i < qv_a11y_event_count(tree()); ++i) {
            const qv_a11y_event_rec* e = qv_a11y_event(tree(), i);
            const qv_a11y_node_rec* n = qv_a11y_node(tree(), e->node);
            if (e->kind == QV_A11Y_EV_APPEARED && n && n->role == QV_A11Y_ALERT)
                heard.push_back(e->text);
        }
    }
    void idle() { frame({.x = -100, .y = -100}); }
    void type(const char* text, int key = 0) {
        frame({.x = -100, .y = -100, .key = key, .text = text});
    }
    // A press and release at the point of the first node of that role and name that is not
    // behind an open dialog; false when there is none.
    bool press(uint32_t role, const char* name, bool right = false) {
        for (int32_t k = 0;; ++k) {
            int32_t node = qv_a11y_find(tree(), -1, role, name, k);
            if (node < 0) return false;
            const qv_a11y_node_rec* n = qv_a11y_node(tree(), node);
            if (n->states & QV_A11Y_DISABLED) continue;
            float x = n->px, y = n->py;
            frame({.x = x, .y = y});
            frame({.x = x, .y = y, .l_down = !right, .r_down = right});
            frame({.x = x, .y = y, .l_up = !right});
            for (int i = 0; i < 20; ++i) frame({.x = x, .y = y});
            return true;
        }
    }
    // A header button the bar has no room for is reached through "Mais opções".
    bool press_header(const char* name) {
        if (press(QV_A11Y_BUTTON, name)) return true;
        if (!press(QV_A11Y_BUTTON, "Mais opções")) return false;
        std::string start = name;
        for (int32_t i = 1; i < qv_a11y_count(tree()); ++i) {
            const qv_a11y_node_rec* n = qv_a11y_node(tree(), i);
            if (n->role == QV_A11Y_MENU_ITEM && std::strncmp(n->name, name, start.size()) == 0)
                return press(QV_A11Y_MENU_ITEM, n->name);
        }
        return false;
    }
    // Message i as an operation reports it: the status line (every third one a failure),
    // then a frame.
    std::string make_message(int i) {
        char text[96];
        std::snprintf(text, sizeof text, "Mensagem %d: o arquivo da pasta escolhida foi salvo", i);
        ed_status(ed(), i % 3 != 0, "%s", text);
        idle();
        return text;
    }
    // Messages 1 to count made a frame apart, then time run (a quarter second a frame, the
    // most a frame ages them) until all go, `check` looking at every frame; the texts made.
    template <class Check>
    std::vector<std::string> play_messages(int count, Check check) {
        std::vector<std::string> made;
        for (int i = 1; i <= count; ++i) {
            made.push_back(make_message(i));
            check();
        }
        for (int f = 0; f < 400 && ed()->toast_count > 0; ++f) {
            edh::advance(s.h, 234);
            idle();
            check();
        }
        EXPECT_EQ(ed()->toast_count, 0) << "messages wait for ever";
        return made;
    }
    std::vector<Box> toasts() {
        std::vector<Box> out;
        for (int32_t i = 0; i < ed()->toast_count; ++i)
            if (ed()->toasts[i].w > 0)
                out.push_back(
                    {ed()->toasts[i].x, ed()->toasts[i].y, ed()->toasts[i].w, ed()->toasts[i].h});
        return out;
    }
};

// ------------------------------------------------------------------------ outside dialogs

// The controls of the window in the last frame's tree: every button, field, tab, item, menu
// item, divider, tool and palette block that takes an action and shows, save the blocks of
// the scripts area with their inputs and the code tab's text, over which toasts stand; and
// save the toasts' own close buttons.
struct Control {
    std::string name;
    Box box;
};
std::vector<Control> window_controls(const qv_a11y_tree* tree) {
    std::vector<Control> out;
    int32_t count = qv_a11y_count(tree);
    for (int32_t i = 1; i < count; ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
        switch (n->role) {
        case QV_A11Y_BUTTON:
        case QV_A11Y_CHECKBOX:
        case QV_A11Y_OPTION:
        case QV_A11Y_TEXT_FIELD:
        case QV_A11Y_ITEM:
        case QV_A11Y_TAB:
        case QV_A11Y_MENU_ITEM:
        case QV_A11Y_SEPARATOR:
        case QV_A11Y_BLOCK:
        case QV_A11Y_SLOT: break;
        default: continue;
        }
        if (!n->actions || n->w <= 0 || n->h <= 0 || (n->states & 1024)) continue;
        bool content = false;
        for (int32_t p = i; p > 0; p = qv_a11y_node(tree, p)->parent) {
            const qv_a11y_node_rec* up = qv_a11y_node(tree, p);
            const qv_a11y_node_rec* above = qv_a11y_node(tree, up->parent);
            bool in_panel = false;
            for (int32_t q = up->parent; q > 0; q = qv_a11y_node(tree, q)->parent)
                in_panel = in_panel || qv_a11y_node(tree, q)->role == QV_A11Y_PANEL;
            if ((up->role == QV_A11Y_BLOCK && in_panel) || up->role == QV_A11Y_ALERT ||
                (up->role == QV_A11Y_TEXT_FIELD && std::strcmp(up->name, "Código") == 0 && above &&
                 above->role == QV_A11Y_PANEL))
                content = true;
        }
        if (!content) out.push_back({n->name, {n->x, n->y, n->w, n->h}});
    }
    return out;
}

// A workspace fuller than any window: rows of stacks from edge to edge.
std::string crowded() {
    std::string json = "[";
    for (int row = 0; row < 12; ++row)
        for (int col = 0; col < 12; ++col) {
            if (row || col) json += ", ";
            json += R"({"x": )" + std::to_string(10 + col * 170) + R"(, "y": )" +
                    std::to_string(10 + row * 100) +
                    R"(, "blocks": [{"type": "IO.Print", "inputs": ["", "olá"]},)"
                    R"({"type": "IO.Print", "inputs": ["", "mundo"]}]})";
        }
    return json + "]";
}

// Opens a tab of that class as a user does (a blocks tab is the first, filled with blocks).
void open_tab(Frames& r, const char* tab_class) {
    if (std::strcmp(tab_class, "blocos") == 0) {
        r.s.build(crowded().c_str());
        r.idle();
        return;
    }
    const char* row = std::strcmp(tab_class, "definição") == 0 ? "Novo bloco"
                      : std::strcmp(tab_class, "imagem") == 0  ? "Edição de Imagem"
                                                               : "Editor de Código";
    ASSERT_TRUE(r.press(QV_A11Y_BUTTON, "Nova aba"));
    ASSERT_TRUE(r.press(QV_A11Y_MENU_ITEM, row));
    if (std::strcmp(tab_class, "definição") == 0) {
        edh::frame_input in{.x = -100, .y = -100, .win_w = r.size.w, .win_h = r.size.h};
        ASSERT_TRUE(edh::type_frames(r.s.h, in, "meu bloco"));
        ASSERT_TRUE(r.press(QV_A11Y_BUTTON, "OK"));
        ASSERT_TRUE(r.ed()->tabs[r.ed()->current_tab].definition);
    }
    // The image tab shows its side panel (a narrow one through "Cores").
    if (std::strcmp(tab_class, "imagem") == 0 &&
        qv_a11y_find(r.tree(), -1, QV_A11Y_BUTTON, "Cores", 0) >= 0) {
        ASSERT_TRUE(r.press(QV_A11Y_BUTTON, "Cores"));
    }
    r.idle();
}

// In a tab of that class, at every size and scale, 1, 3 and 7 messages made one a frame and
// then left to run their time: in no frame does a toast meet a control; every message is
// drawn in some frame and read out exactly once, in the order made. With `reader` false the
// accessibility tree is off, as a user without a screen reader may set it.
void messages_leave_the_controls_free(const char* tab_class, bool reader = true) {
    for (const Size& size : sizes({{533, 387}, {1280, 800}, {1920, 1080}}))
        for (int count : {1, 3, 7}) {
            SCOPED_TRACE(std::string(tab_class) + " at " + size.name + " with " +
                         std::to_string(count));
            Frames r{{}, size, {}};
            ASSERT_NE(r.s.h, nullptr);
            r.idle();
            ASSERT_NO_FATAL_FAILURE(open_tab(r, tab_class));
            r.ed()->a11y_on = reader;
            r.ed()->toast_count = 0;
            r.idle();
            r.heard.clear();
            std::vector<std::string> shown, faults;
            auto check = [&] {
                std::vector<Control> controls = window_controls(r.tree());
                for (int32_t i = 0; i < r.ed()->toast_count; ++i) {
                    const ed_toast& t = r.ed()->toasts[i];
                    if (t.w <= 0) continue;
                    if (std::find(shown.begin(), shown.end(), t.text) == shown.end())
                        shown.push_back(t.text);
                    for (const Control& c : controls)
                        if (meet({t.x, t.y, t.w, t.h}, c.box))
                            faults.push_back(std::string("\"") + t.text + "\" " +
                                             where({t.x, t.y, t.w, t.h}) + " covers \"" + c.name +
                                             "\" " + where(c.box));
                }
            };
            std::vector<std::string> made = r.play_messages(count, check);
            faults.resize(std::min<size_t>(faults.size(), 6));
            EXPECT_EQ(faults, std::vector<std::string>{});
            std::sort(shown.begin(), shown.end());
            std::vector<std::string> all = made;
            std::sort(all.begin(), all.end());
            EXPECT_EQ(shown, all) << "a message is never drawn";
            std::vector<std::string> heard;
            for (const std::string& name : r.heard)
                if (name.rfind("Mensagem ", 0) == 0) heard.push_back(name);
            EXPECT_EQ(heard, made) << "each message is read out once, in the order made";
            if (::testing::Test::HasFatalFailure()) return;
        }
}

TEST_F(ToastRoom, MessagesLeaveEveryControlFreeInABlocksTabFullOfBlocks) {
    messages_leave_the_controls_free("blocos");
}
TEST_F(ToastRoom, MessagesLeaveEveryControlFreeInADefinitionTab) {
    messages_leave_the_controls_free("definição");
}
TEST_F(ToastRoom, MessagesLeaveEveryControlFreeInACodeTab) {
    messages_leave_the_controls_free("código");
}
TEST_F(ToastRoom, MessagesLeaveEveryControlFreeInAnImageTab) {
    messages_leave_the_controls_free("imagem");
}
TEST_F(ToastRoom, MessagesLeaveEveryControlFreeInAnImageTabWithTheTreeOff) {
    messages_leave_the_controls_free("imagem", false);
}

// The image tab's pressed parts that are drawn rather than laid out as buttons, measured in
// the last frame as drawn, as far as they show in the window and their clip. Empty when the
// frame does not draw them.
struct Drawing {
    std::vector<qv_draw_cmd> cmds;  // as drawn
    std::vector<Box> clips;         // the clip each was drawn under
};
Drawing drawing(Frames& r) {
    Drawing out;
    qv_block* scene = edh::scene(r.s.h);
    qv_renderable* list = nullptr;
    if (!scene->type->on_draw(scene, edh::runtime(r.s.h), &list) || !list) return out;
    Box window = {0, 0, (float)r.ed()->window_w, (float)r.ed()->window_h}, clip = window;
    for (uint32_t i = 0; i < list->count; ++i) {
        const qv_draw_cmd& c = list->cmds[i];
        if (c.kind == QV_DRAW_SET_CLIP) clip = {c.x, c.y, c.w, c.h};
        if (c.kind == QV_DRAW_CLEAR_CLIP) clip = window;
        out.cmds.push_back(c);
        out.clips.push_back(clip);
    }
    qv_renderable_release(list);
    return out;
}

// The part of `b` inside `clip` and the window; w 0 when none.
Box shown_part(const Box& b, const Box& clip, const ed_state* ed) {
    float x0 = std::max({b.x, clip.x, 0.f}), y0 = std::max({b.y, clip.y, 0.f});
    float x1 = std::min({b.x + b.w, clip.x + clip.w, (float)ed->window_w});
    float y1 = std::min({b.y + b.h, clip.y + clip.h, (float)ed->window_h});
    return x1 > x0 && y1 > y0 ? Box{x0, y0, x1 - x0, y1 - y0} : Box{0, 0, 0, 0};
}

// The smallest box holding both (an empty one holds nothing).
Box joined(const Box& a, const Box& b) {
    if (a.w <= 0) return b;
    if (b.w <= 0) return a;
    float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    float x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The longest run of commands one after another that `part` takes, and the box they cover as
// shown.
template <class F>
Box longest_run(const Drawing& d, const ed_state* ed, F part) {
    Box best{0, 0, 0, 0}, run{0, 0, 0, 0};
    size_t best_n = 0, n = 0;
    for (size_t i = 0; i <= d.cmds.size(); ++i) {
        Box b{0, 0, 0, 0};
        if (i < d.cmds.size() && part(d.cmds[i], &b)) {
            run = joined(run, shown_part(b, d.clips[i], ed));
            ++n;
            continue;
        }
        if (n > best_n) best = run, best_n = n;
        run = {0, 0, 0, 0}, n = 0;
    }
    return best;
}

// The hue ring: its spokes, lines 4 wide drawn one after another.
Box hue_ring(Frames& r) {
    return longest_run(drawing(r), r.ed(), [](const qv_draw_cmd& c, Box* b) {
        if (c.kind != QV_DRAW_LINE || c.param != 4) return false;
        *b = {std::min(c.x, c.w) - 2, std::min(c.y, c.h) - 2, std::fabs(c.w - c.x) + 4,
              std::fabs(c.h - c.y) + 4};
        return true;
    });
}

// The saturation and value square: its small cells, drawn one after another.
Box colour_square(Frames& r) {
    return longest_run(drawing(r), r.ed(), [](const qv_draw_cmd& c, Box* b) {
        if (c.kind != QV_DRAW_FILL_RECT || c.w > 8 || c.h > 8 || c.w != c.h) return false;
        *b = {c.x, c.y, c.w, c.h};
        return true;
    });
}

// The zoom slider: its knob (the disc of radius 8), its track (the pills 6 high through the
// knob's centre) and the percentage over it.
Box zoom_slider(Frames& r) {
    Drawing d = drawing(r);
    const ed_tab& tab = r.ed()->tabs[r.ed()->current_tab];
    std::string percent = std::to_string((int)(tab.image.zoom * 100 + 0.5f)) + "%";
    float knob_y = -1;
    for (const qv_draw_cmd& c : d.cmds)
        if (c.kind == QV_DRAW_FILL_CIRCLE && c.param == 8) knob_y = c.y;
    Box slider{0, 0, 0, 0};
    for (size_t i = 0; i < d.cmds.size(); ++i) {
        const qv_draw_cmd& c = d.cmds[i];
        Box b{0, 0, 0, 0};
        if (c.kind == QV_DRAW_FILL_RRECT && c.h == 6 && c.y + 3 == knob_y)
            b = {c.x, c.y, c.w, c.h};
        else if (c.kind == QV_DRAW_FILL_CIRCLE && c.param == 8)
            b = {c.x - 8, c.y - 8, 16, 16};
        else if (c.kind == QV_DRAW_TEXT && percent == c.text)
            b = {c.x, c.y - 0.8f * c.size, qv_graphics_measure_text_font(c.text, c.param, c.size),
                 1.1f * c.size};
        slider = joined(slider, shown_part(b, d.clips[i], r.ed()));
    }
    return slider;
}

struct ImageControl {
    const char* what;
    Box (*measure)(Frames& r);
};
const ImageControl k_image_controls[] = {
    {"the hue ring", hue_ring},
    {"the saturation and value square", colour_square},
    {"the zoom slider", zoom_slider},
};

// The controls of the last frame's tree that hold `box`: nodes taking an action whose box
// holds it, other than what holds controls (a view, a panel, a list, a bar, a group) and the
// picture itself.
std::vector<std::string> controls_over(const qv_a11y_tree* tree, const Box& box) {
    std::vector<std::string> out;
    for (int32_t i = 1; i < qv_a11y_count(tree); ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
        switch (n->role) {
        case QV_A11Y_AREA:
        case QV_A11Y_PANEL:
        case QV_A11Y_LIST:
        case QV_A11Y_TAB_LIST:
        case QV_A11Y_TOOLBAR:
        case QV_A11Y_GROUP: continue;
        default: break;
        }
        if (n->actions && std::strcmp(n->name, "Folha") != 0 &&
            holds({n->x, n->y, n->w, n->h}, box))
            out.push_back(n->name);
    }
    return out;
}

// In an image tab with its side panel shown, at every size and scale: the tree publishes each
// control that is drawn rather than laid out as a button as one, taking an action where it
// is drawn (what tools press, and what messages keep off); and with 1, 3 and 7 messages made
// one a frame and then left to run their time, in no frame does a toast meet it as drawn.
TEST_F(ToastRoom, MessagesLeaveTheImageTabsDrawnControlsFree) {
    for (const Size& size : sizes({{533, 387}, {800, 600}, {1280, 800}}))
        for (int count : {1, 3, 7}) {
            SCOPED_TRACE("at " + size.name + " with " + std::to_string(count));
            Frames r{{}, size, {}};
            ASSERT_NE(r.s.h, nullptr);
            r.idle();
            ASSERT_NO_FATAL_FAILURE(open_tab(r, "imagem"));
            r.ed()->toast_count = 0;
            r.idle();
            // Every control of the table in one editor: the tab does not move them.
            std::vector<Box> boxes;
            for (const ImageControl& control : k_image_controls) {
                SCOPED_TRACE(control.what);
                boxes.push_back(control.measure(r));
                ASSERT_GT(boxes.back().w, 0) << "not drawn";
                EXPECT_FALSE(controls_over(r.tree(), boxes.back()).empty())
                    << "no control of the tree lies over it " << where(boxes.back());
            }
            std::vector<std::string> faults;
            int standing = 0;
            auto check = [&] {
                std::vector<Box> toasts = r.toasts();
                standing = std::max(standing, (int)toasts.size());
                for (size_t c = 0; c < boxes.size(); ++c)
                    for (const Box& t : toasts)
                        if (meet(t, boxes[c]))
                            faults.push_back("a toast " + where(t) + " covers " +
                                             k_image_controls[c].what + " " + where(boxes[c]));
            };
            r.play_messages(count, check);
            faults.resize(std::min<size_t>(faults.size(), 6));
            EXPECT_EQ(faults, std::vector<std::string>{});
            EXPECT_GE(standing, 1) << "no message stands";
            if (::testing::Test::HasFatalFailure()) return;
        }
}

// --------------------------------------------------------------------------- in dialogs

// A text of the last frame as drawn: where its ink shows, within its clip and the window.
struct Drawn {
    std::string text;
    Box box;
};
std::vector<Drawn> drawn_texts(Frames& r) {
    std::vector<Drawn> out;
    Drawing d = drawing(r);
    for (size_t i = 0; i < d.cmds.size(); ++i) {
        const qv_draw_cmd& c = d.cmds[i];
        if (c.kind != QV_DRAW_TEXT || c.param >= 2) continue;  // icons have faces 2 and up
        float w = qv_graphics_measure_text_font(c.text, c.param, c.size);
        Box ink = shown_part({c.x, c.y - 0.8f * c.size, w, 1.1f * c.size}, d.clips[i], r.ed());
        if (ink.w > 0) out.push_back({c.text, ink});
    }
    return out;
}

// The texts drawn whole or cut short ("…", "...") from `whole`.
std::vector<Drawn> drawn_as(const std::vector<Drawn>& texts, const std::string& whole) {
    std::vector<Drawn> out;
    for (const Drawn& d : texts) {
        std::string t = d.text;
        for (const std::string dots : {"\xE2\x80\xA6", "..."})
            if (t.size() > dots.size() && t.compare(t.size() - dots.size(), dots.size(), dots) == 0)
                t.resize(t.size() - dots.size());
        if (!t.empty() && whole.compare(0, t.size(), t) == 0) out.push_back(d);
    }
    return out;
}

struct Dialog {
    const char* what;
    // Opens it as a user does.
    void (*open)(Frames& r);
    // The texts it shows for reading, whole.
    std::vector<std::string> (*texts)(Frames& r);
};

void open_replace(Frames& r) {
    ASSERT_TRUE(r.press_header("Salvar"));
    ASSERT_TRUE(r.press(QV_A11Y_BUTTON, "Salvar"));  // the dialog's own, over "projeto.json"
    ASSERT_GE(qv_a11y_find(r.tree(), -1, QV_A11Y_DIALOG, "Substituir arquivo", 0), 0);
}
std::vector<std::string> replace_texts(Frames&) {
    return {"\"projeto.json\" já existe.", "Deseja substituir o arquivo?"};
}

void open_message(Frames& r) {
    // The first press may only say what opening would drop.
    ASSERT_TRUE(r.press_header("Abrir"));
    if (qv_a11y_find(r.tree(), -1, QV_A11Y_DIALOG, nullptr, 0) < 0) {
        ASSERT_TRUE(r.press_header("Abrir"));
    }
    r.type("nao-existe-aqui.json");
    r.type(nullptr, QV_KEY_ENTER);
    ASSERT_NE(r.ed()->files.message[0], 0);
}
std::vector<std::string> message_texts(Frames& r) { return {r.ed()->files.message}; }

void right_press(Frames& r, float x, float y) {
    r.frame({.x = x, .y = y});
    r.frame({.x = x, .y = y, .r_down = true});
    r.frame({.x = x, .y = y});
}

void open_receive(Frames& r) {
    const ed_view_rect& v = r.ed()->view_rects[1];
    right_press(r, v.x + v.w * 0.6f, v.y + v.h * 0.7f);
    ASSERT_TRUE(r.press(QV_A11Y_MENU_ITEM, "Receber blocos (QR)"));
    ASSERT_TRUE(r.ed()->qrr_open);
}
std::vector<std::string> receive_texts(Frames& r) {
    int32_t node = qv_a11y_find(r.tree(), -1, QV_A11Y_ALERT, "Recebimento", 0);
    std::string status = node >= 0 ? qv_a11y_node(r.tree(), node)->value : "?";
    return {status, r.ed()->qrr_prompt};
}

void open_share(Frames& r) {
    r.s.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "inputs": ["", "x"],
                   "id": "p"}]}])");
    r.idle();
    const ed_block& b = r.s.blk("p");
    const ed_view_rect& v = r.ed()->view_rects[1];
    const ed_tab& tab = r.ed()->tabs[r.ed()->current_tab];
    float z = tab.zoom > 0 ? tab.zoom : 1;
    right_press(r, v.x + (b.lx + 12 - tab.scroll_x) * z, v.y + 40 + (b.ly + 12 - tab.scroll_y) * z);
    ASSERT_TRUE(r.press(QV_A11Y_MENU_ITEM, "Compartilhar pilha (QR)"));
    ASSERT_TRUE(r.ed()->qrs_open);
}
std::vector<std::string> share_texts(Frames& r) {
    return {"Parte 1 de " + std::to_string(r.ed()->qrs_parts)};
}

// The open dialog in an empty folder of the home, entered as a user does: its name typed.
void open_empty_folder(Frames& r) {
    std::error_code failed;
    fs::create_directory("vazia", failed);
    ASSERT_FALSE(failed) << failed.message();
    ASSERT_TRUE(r.press_header("Abrir"));
    if (qv_a11y_find(r.tree(), -1, QV_A11Y_DIALOG, nullptr, 0) < 0) {
        ASSERT_TRUE(r.press_header("Abrir"));
    }
    r.type("vazia");
    r.type(nullptr, QV_KEY_ENTER);
    ASSERT_TRUE(std::string(r.ed()->files.dir).ends_with("/vazia")) << r.ed()->files.dir;
}
std::vector<std::string> empty_folder_texts(Frames& r) {
    // A folder with no file at all says so in the terms of the filter the dialog keeps to.
    return {r.ed()->files.filter[0] ? "Nenhum arquivo compatível nesta pasta" : "Pasta vazia"};
}

void open_open(Frames& r) {
    ASSERT_TRUE(r.press_header("Abrir"));
    if (qv_a11y_find(r.tree(), -1, QV_A11Y_DIALOG, nullptr, 0) < 0) {
        ASSERT_TRUE(r.press_header("Abrir"));
    }
    ASSERT_NE(r.ed()->files.filter[0], 0) << "the open dialog keeps to no kind of file";
}
std::vector<std::string> filter_texts(Frames& r) {
    return {std::string("(") + r.ed()->files.filter + ")"};
}

// The settings dialog over a store without settings.
void open_settings(Frames& r) {
    qv_environ_reset();
    ASSERT_TRUE(r.press_header("Config"));
    ASSERT_GE(qv_a11y_find(r.tree(), -1, QV_A11Y_DIALOG, "Configurações", 0), 0);
}
// Where the settings come from, beside the switch: a narrow window has no room for it.
std::vector<std::string> settings_file_texts(Frames& r) {
    if (r.ed()->window_w < 640) return {};
    return {std::getenv("QUOVIX_SETTINGS")};
}
std::vector<std::string> no_settings_texts(Frames&) {
    return {"Nenhuma configuracao. Use \"+ Nova\"."};
}

void open_scratchblocks(Frames& r) {
    r.s.build(R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "inputs": ["", "x"]},
                   {"type": "IO.Print", "inputs": ["", "y"]}]}])");
    r.idle();
    ASSERT_TRUE(r.press_header("Exportar"));
    ASSERT_TRUE(r.press(QV_A11Y_MENU_ITEM, "Exportar scratchblocks"));
    ASSERT_TRUE(r.ed()->sbp_shown);
}
std::vector<std::string> scratchblocks_texts(Frames& r) {
    int lines = 0;
    for (const char* c = r.ed()->sbp_text; c && *c; ++c) lines += *c == '\n';
    return {std::to_string(lines) + " linhas  -  Copiar já inclui [scratchblocks]"};
}

const Dialog k_dialogs[] = {
    {"the file dialog's replace question", open_replace, replace_texts},
    {"the file dialog's message line", open_message, message_texts},
    {"the file dialog's empty folder line", open_empty_folder, empty_folder_texts},
    {"the file dialog's filter line", open_open, filter_texts},
    {"the settings dialog's settings file line", open_settings, settings_file_texts},
    {"the settings dialog's line of an empty list", open_settings, no_settings_texts},
    {"the scratchblocks dialog's line count", open_scratchblocks, scratchblocks_texts},
    {"the QR receive dialog's status lines", open_receive, receive_texts},
    {"the QR share dialog's part counter", open_share, share_texts},
};

// Over each dialog, at every size and scale: each text the dialog shows for reading lies
// under a text (or field) of the tree, which messages keep off; and with 1, 3 and 7 messages
// made one a frame while it is open, in no frame does a toast meet one.
TEST_F(ToastRoom, MessagesLeaveWhatADialogShowsForReading) {
    for (const Dialog& d : k_dialogs)
        for (const Size& size : sizes({{533, 387}, {640, 480}, {800, 600}}))
            for (int count : {1, 3, 7}) {
                SCOPED_TRACE(std::string(d.what) + " at " + size.name + " with " +
                             std::to_string(count));
                Frames r{{}, size, {}};
                ASSERT_NE(r.s.h, nullptr);
                r.idle();
                r.ed()->toast_count = 0;
                ASSERT_NO_FATAL_FAILURE(d.open(r));
                r.ed()->toast_count = 0;
                r.idle();
                std::vector<std::string> wanted = d.texts(r);
                std::vector<std::string> faults;
                // Each lies under a text, notice or field of the tree, as messages read it.
                for (const std::string& whole : wanted)
                    for (const Drawn& t : drawn_as(drawn_texts(r), whole)) {
                        bool read = false;
                        for (int32_t i = 1; i < qv_a11y_count(r.tree()); ++i) {
                            const qv_a11y_node_rec* n = qv_a11y_node(r.tree(), i);
                            read = read || ((n->role == QV_A11Y_TEXT || n->role == QV_A11Y_ALERT ||
                                             n->role == QV_A11Y_TEXT_FIELD) &&
                                            holds({n->x, n->y, n->w, n->h}, t.box));
                        }
                        if (!read) faults.push_back("no text of the tree holds \"" + t.text + "\"");
                    }
                int standing = 0;
                for (int i = 1; i <= count; ++i) {
                    r.make_message(i);
                    std::vector<Drawn> texts = drawn_texts(r);
                    std::vector<Box> toasts = r.toasts();
                    standing = std::max(standing, (int)toasts.size());
                    for (const std::string& whole : wanted) {
                        std::vector<Drawn> at = drawn_as(texts, whole);
                        if (at.empty()) faults.push_back("\"" + whole + "\" is not drawn");
                        for (const Drawn& t : at)
                            for (const Box& b : toasts)
                                if (meet(b, t.box))
                                    faults.push_back("a toast " + where(b) + " covers \"" + t.text +
                                                     "\" " + where(t.box));
                    }
                }
                faults.resize(std::min<size_t>(faults.size(), 6));
                EXPECT_EQ(faults, std::vector<std::string>{});
                EXPECT_GE(standing, 1) << "no message stands";
                if (::testing::Test::HasFatalFailure()) return;
            }
}

}  // namespace

#endif
