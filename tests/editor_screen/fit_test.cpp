// Every screen shows what it holds at every window size: read from the drawn frame, each
// text lies inside its box (after the clip it is drawn under) and each list shows a row.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../fixtures/process.h"
#include "../fixtures/shell.h"
#include "../edmcp/json_access.h"
#include "../../src/core/linked.h"
#include "input/input.h"
#include "dialogs/define.h"
#include "libdialog/libdialog.h"
#include "quovix/a11y.h"
#include "quovix/modules.h"
#include "quovix/vars.h"
#include "qv_environ.h"
#include "screen_fixture.h"
#include "layout/layout.h"
#include "menu/menu.h"
#include "quovix/graphics.h"
#include "textedit/textedit.h"

namespace {

namespace fs = std::filesystem;

// The window sizes a user meets, in interface units (QUOVIX_UI_SCALE 1.5 divides the
// window's pixels by 1.5).
struct Size {
    const char* name;
    int w, h;
};
const Size k_sizes[] = {{"1280x800", 1280, 800},
                        {"1024x600", 1024, 600},
                        {"800x580", 800, 580},
                        {"1280x800 scale 1.5", 853, 533},
                        {"1024x600 scale 1.5", 683, 400},
                        {"800x580 scale 1.5", 533, 387}};

// One drawn command with the clip it is drawn under (w < 0: none).
struct Cmd {
    qv_draw_cmd c;
    float clip[4];
};

// The frame as the main loop draws it after one frame of input at that window size.
std::vector<Cmd> draw(edh::harness* h, const Size& size, const char* text = nullptr) {
    edh::frame_input in;
    in.x = in.y = -100;
    in.win_w = size.w;
    in.win_h = size.h;
    in.text = text;
    edh::input_frame(h, in);
    qv_block* scene = edh::scene(h);
    qv_renderable* list = nullptr;
    std::vector<Cmd> out;
    if (!scene->type->on_draw(scene, edh::runtime(h), &list) || !list) return out;
    float clip[4] = {0, 0, -1, -1};
    for (uint32_t i = 0; i < list->count; ++i) {
        const qv_draw_cmd& c = list->cmds[i];
        if (c.kind == QV_DRAW_SET_CLIP) clip[0] = c.x, clip[1] = c.y, clip[2] = c.w, clip[3] = c.h;
        if (c.kind == QV_DRAW_CLEAR_CLIP) clip[2] = clip[3] = -1;
        out.push_back({c, {clip[0], clip[1], clip[2], clip[3]}});
    }
    qv_renderable_release(list);
    return out;
}

bool is_text(const Cmd& d) { return d.c.kind == QV_DRAW_TEXT && d.c.param < 2; }

// Measured in the face it is drawn in.
float width_of(const Cmd& d) {
    return qv_graphics_measure_text_font(d.c.text, d.c.param, d.c.size);
}

// The part of a text the user sees, left to right: empty (right <= left) when clipped away.
void seen(const Cmd& d, float* left, float* right) {
    *left = d.c.x;
    *right = d.c.x + width_of(d);
    if (d.clip[2] >= 0) {
        *left = std::fmax(*left, d.clip[0]);
        *right = std::fmin(*right, d.clip[0] + d.clip[2]);
    }
}

// The whole text shows (nothing of it clipped) between x0 and x1.
bool whole_within(const Cmd& d, float x0, float x1) {
    float l, r;
    seen(d, &l, &r);
    return l <= d.c.x + 0.01f && r >= d.c.x + width_of(d) - 0.01f && l >= x0 - 0.5f &&
           r <= x1 + 0.5f;
}

bool colour_is(const Cmd& d, float r, float g, float b) {
    return std::fabs(d.c.color[0] - r) < 0.01f && std::fabs(d.c.color[1] - g) < 0.01f &&
           std::fabs(d.c.color[2] - b) < 0.01f;
}

// A shortened text is a prefix of the full one ended with "…".
bool shows_start_of(const char* shown, const std::string& full) {
    std::string s = shown;
    if (s == full) return true;
    const std::string dots = "\xE2\x80\xA6";
    return s.size() > dots.size() && s.compare(s.size() - dots.size(), dots.size(), dots) == 0 &&
           full.compare(0, s.size() - dots.size(), s, 0, s.size() - dots.size()) == 0;
}

// ------------------------------------------------------- what a part of the frame shows

// A rectangle of the frame, edges left, top, right, bottom.
struct Box {
    float x0, y0, x1, y1;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

bool meets(const Box& a, const Box& b) {
    const float slack = 0.75f;
    return a.x0 < b.x1 - slack && b.x0 < a.x1 - slack && a.y0 < b.y1 - slack && b.y0 < a.y1 - slack;
}
bool holds(const Box& outer, const Box& in) {
    return in.x0 >= outer.x0 - 0.5f && in.x1 <= outer.x1 + 0.5f && in.y0 >= outer.y0 - 0.5f &&
           in.y1 <= outer.y1 + 0.5f;
}

bool is_icon(const Cmd& d) { return d.c.kind == QV_DRAW_TEXT && d.c.param >= 2; }
bool is_fill(const Cmd& d) {
    return d.c.kind == QV_DRAW_FILL_RECT || d.c.kind == QV_DRAW_FILL_RRECT ||
           d.c.kind == QV_DRAW_FILL_CIRCLE;
}
bool opaque(const Cmd& d) { return d.c.color[3] >= 0.99f; }

// Where a command puts ink, after its clip: a text from its cap height to just under its
// baseline, an icon inside its square.
Box ink(const Cmd& d) {
    Box b{};
    const qv_draw_cmd& c = d.c;
    if (is_text(d)) {
        b = {c.x, c.y - 0.7f * c.size, c.x + width_of(d), c.y + 0.1f * c.size};
    } else if (is_icon(d)) {
        b = {c.x + 0.15f * c.size, c.y - 0.85f * c.size, c.x + 0.85f * c.size,
             c.y - 0.15f * c.size};
    } else if (c.kind == QV_DRAW_FILL_CIRCLE) {
        b = {c.x - c.param, c.y - c.param, c.x + c.param, c.y + c.param};
    } else {
        b = {c.x, c.y, c.x + c.w, c.y + c.h};
    }
    if (d.clip[2] >= 0) {
        b.x0 = std::fmax(b.x0, d.clip[0]);
        b.y0 = std::fmax(b.y0, d.clip[1]);
        b.x1 = std::fmin(b.x1, d.clip[0] + d.clip[2]);
        b.y1 = std::fmin(b.y1, d.clip[1] + d.clip[3]);
    }
    return b;
}

// The caret and a selection are drawn over the text they stand in.
bool marks_text(const Cmd& d) {
    return (d.c.kind == QV_DRAW_FILL_RECT && d.c.w <= 2) ||
           (colour_is(d, 51 / 255.f, 144 / 255.f, 1) && d.c.color[3] < 0.5f);
}

std::string where(const Box& b) {
    char text[96];
    std::snprintf(text, sizeof text, "[%.0f,%.0f %.0f,%.0f]", b.x0, b.y0, b.x1, b.y1);
    return text;
}

// The faults of the texts drawn from command `from` on inside `box`: a text out of the box,
// out of the last opaque rectangle drawn under its start (its card, field or row), over
// another text, or under a control (a fill or an icon) drawn over part of it. A text an
// opaque fill drawn later covers whole is hidden, not at fault.
// With `starts_in` true only the texts starting inside the box are its own, the rest of the
// frame drawn over them or under them.
std::vector<std::string> text_faults(const std::vector<Cmd>& f, size_t from, const Box& box,
                                     bool starts_in = false) {
    std::vector<std::string> faults;
    auto hidden = [&](size_t i, const Box& t) {
        for (size_t j = i + 1; j < f.size(); ++j)
            if (is_fill(f[j]) && opaque(f[j]) && f[j].c.kind != QV_DRAW_FILL_CIRCLE &&
                holds(ink(f[j]), t))
                return true;
        return false;
    };
    for (size_t i = from; i < f.size(); ++i) {
        if (!is_text(f[i])) continue;
        Box t = ink(f[i]);
        if (t.empty() || hidden(i, t)) continue;
        if (starts_in &&
            !(f[i].c.x >= box.x0 && f[i].c.x < box.x1 && f[i].c.y > box.y0 && f[i].c.y < box.y1))
            continue;
        std::string name = std::string("\"") + f[i].c.text + "\" " + where(t);
        if (!holds(box, {t.x0, f[i].c.y - 0.36f * f[i].c.size, t.x1, t.y1 - 0.1f * f[i].c.size}))
            faults.push_back(name + " leaves its box");
        for (size_t j = i; j-- > from;) {
            const Cmd& under = f[j];
            if (!is_fill(under) || !opaque(under) || under.c.kind == QV_DRAW_FILL_CIRCLE) continue;
            Box u = ink(under);
            if ((u.x1 - u.x0) * (u.y1 - u.y0) < 200) continue;
            float cy = f[i].c.y - 0.36f * f[i].c.size;
            if (!(f[i].c.x >= u.x0 && f[i].c.x < u.x1 && cy >= u.y0 && cy < u.y1)) continue;
            if (!(t.x1 <= u.x1 + 0.5f && t.x0 >= u.x0 - 0.5f))
                faults.push_back(name + " runs out of the rectangle it is drawn on");
            break;
        }
        for (size_t j = i + 1; j < f.size(); ++j) {
            const Cmd& over = f[j];
            if (over.c.kind == QV_DRAW_SET_CLIP || over.c.kind == QV_DRAW_CLEAR_CLIP) continue;
            Box o = ink(over);
            if (o.empty() || !meets(t, o)) continue;
            if (is_text(over) && !hidden(j, o)) {
                faults.push_back(name + " and \"" + over.c.text + "\" share pixels");
            } else if ((is_icon(over) || (is_fill(over) && over.c.color[3] >= 0.1f)) &&
                       !marks_text(over) && !(is_fill(over) && opaque(over) && holds(o, t))) {
                faults.push_back(name + " lies under a control drawn over it, " + where(o));
            }
        }
    }
    return faults;
}

Box box_of(const qv_a11y_node_rec& n) { return {n.x, n.y, n.x + n.w, n.y + n.h}; }

// A label cut short from the whole text: its start, then "…" or "...".
bool cut_from(const std::string& shown, const std::string& whole) {
    for (const std::string dots : {"\xE2\x80\xA6", "..."}) {
        size_t n = shown.size() - dots.size();
        if (shown.size() > dots.size() && shown.compare(n, dots.size(), dots) == 0 &&
            shown != whole && whole.compare(0, n, shown, 0, n) == 0)
            return true;
    }
    return false;
}

// The labels drawn cut short ("…" or "...") in a node's box that the box holds whole: the
// node's whole name, in the face and size of the cut label, fits the box with a unit to
// spare on each side. Only the texts drawn over the node's box and starting its name count.
std::vector<std::string> cut_with_room(const std::vector<Cmd>& f, const qv_a11y_node_rec& n) {
    std::vector<std::string> faults;
    Box box = box_of(n);
    for (const Cmd& d : f) {
        if (!is_text(d) || !cut_from(d.c.text, n.name)) continue;
        float cy = d.c.y - 0.36f * d.c.size;
        if (d.c.x < box.x0 - 0.5f || d.c.x >= box.x1 || cy < box.y0 || cy >= box.y1) continue;
        float whole = qv_graphics_measure_text_font(n.name, d.c.param, d.c.size);
        if (whole + 2 <= box.x1 - box.x0)
            faults.push_back(std::string("\"") + n.name + "\" drawn \"" + d.c.text + "\" in " +
                             where(box) + ", " + std::to_string(whole) + " wide");
    }
    return faults;
}

// ------------------------------------------------------------------ libraries dialog

const char* const k_categories[] = {"Arquivos compactados",
                                    "Sistema de arquivos",
                                    "Documentos estruturados",
                                    "Imagens",
                                    "Rede e internet",
                                    "Tensores",
                                    "Inteligência artificial",
                                    "Gráficos 3D",
                                    "Sombreadores",
                                    "Gráficos de dados",
                                    "Desenho vetorial",
                                    "Fontes",
                                    "Expressões regulares",
                                    "Texto",
                                    "Números",
                                    "Listas",
                                    "Sensores",
                                    "Sistema operacional",
                                    "Criptografia",
                                    "Áudio",
                                    "Vídeo",
                                    "Banco de dados",
                                    "Jogos",
                                    "Robótica"};
constexpr int k_libraries = sizeof k_categories / sizeof k_categories[0];

class LibrariesDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = qvtest::temp_root() + "/qv_fit_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        ASSERT_NE(s.h, nullptr);
        for (int i = 0; i < k_libraries; ++i) {
            std::string sub = dir + "/lib" + std::to_string(i);
            fs::create_directories(sub);
            std::ofstream(sub + "/library.toml")
                << "[library]\nname = \"" << name(i) << "\"\nversion = \"1.0.0\"\n"
                << "category = \"" << k_categories[i] << "\"\ndescription = \"" << description(i)
                << "\"\ncolor = [10, 120, 200, 255]\n\n[build]\nshared = "
                << "\"build/uma/pasta/bem/funda/de/construcao/libquovix-biblioteca-" << i
                << ".so\"\n";
        }
        qv_libman_clear();
        ASSERT_EQ(qv_libman_scan(dir.c_str(), 2), k_libraries) << qv_libman_last_error();
        libman_show(s.ed());
    }
    void TearDown() override {
        qv_libman_clear();
        fs::remove_all(dir);
    }
    static std::string name(int i) { return "biblioteca-" + std::to_string(i); }
    static std::string description(int i) {
        return "Blocos de " + std::string(k_categories[i]) +
               " que fazem muitas coisas úteis, descritos aqui com bastante texto para "
               "passar da largura de qualquer cartão";
    }
    Screen s;
    std::string dir;
};

// The cards' list shows at least one whole card name under its clip, inside the window, and
// every text of a card lies inside it, shortened with "…" where it must be.
TEST_F(LibrariesDialog, ShowsACardAndKeepsEachTextInsideItsCard) {
    for (const Size& size : k_sizes) {
        std::vector<Cmd> frame = draw(s.h, size);
        int names_seen = 0, cards = 0;
        const Cmd* card = nullptr;
        for (const Cmd& d : frame) {
            if (d.c.kind == QV_DRAW_FILL_RRECT && d.c.h == 190 && colour_is(d, 1, 1, 1)) {
                card = &d;
                ++cards;
                continue;
            }
            if (d.c.kind == QV_DRAW_CLEAR_CLIP) card = nullptr;  // the list ends
            if (!card || !is_text(d)) continue;
            EXPECT_TRUE(whole_within(d, card->c.x, card->c.x + card->c.w))
                << size.name << ": \"" << d.c.text << "\" leaves its card";
            float l, r;
            seen(d, &l, &r);
            bool in_view = d.clip[2] >= 0 && d.c.y > d.clip[1] && d.c.y < d.clip[1] + d.clip[3] &&
                           d.c.y < (float)size.h && r > l;
            bool described = d.c.size != 14 || std::strncmp(d.c.text, "Blocos de ", 10) != 0;
            for (int i = 0; i < k_libraries; ++i) {
                if (d.c.size == 22 && name(i) == d.c.text && in_view) ++names_seen;
                described = described || shows_start_of(d.c.text, description(i));
            }
            EXPECT_TRUE(described) << size.name << ": \"" << d.c.text << "\"";
        }
        // Every category here fits a chip row, so each chip shown keeps its whole label.
        int chips = 0;
        bool dialog = false;
        for (const Cmd& d : frame) {
            if (d.c.kind == QV_DRAW_FILL_RRECT && d.c.h == 190) break;
            dialog = dialog || (is_text(d) && std::strcmp(d.c.text, "Escolha uma Extensão") == 0);
            if (!dialog || !is_text(d) || d.c.size != 14 || d.c.param != QV_FONT_MEDIUM) continue;
            bool whole = std::strcmp(d.c.text, "Tudo") == 0;
            for (const char* category : k_categories)
                whole = whole || std::strcmp(d.c.text, category) == 0;
            EXPECT_TRUE(whole) << size.name << ": a chip shows \"" << d.c.text << "\"";
            ++chips;
        }
        EXPECT_GE(chips, 2) << size.name;
        EXPECT_GT(cards, 0) << size.name;
        EXPECT_GE(names_seen, 1) << size.name << ": no library can be chosen";
    }
}

// A long search stays in its field, and the field shows its end and the caret as it grows.
TEST_F(LibrariesDialog, TheSearchTextStaysInItsFieldAndFollowsTheCaret) {
    const std::string typed = "uma busca comprida que passa do campo de busca e termina em XYZ";
    for (const Size& size : k_sizes) {
        libman_show(s.ed());
        libman_text(s.ed(), typed.c_str());
        std::vector<Cmd> frame = draw(s.h, size);
        const Cmd* field = nullptr;
        const Cmd* text = nullptr;
        const Cmd* caret = nullptr;
        for (const Cmd& d : frame) {
            if (d.c.kind == QV_DRAW_FILL_RRECT && d.c.h == 42 && !field) field = &d;
            if (is_text(d) && typed == d.c.text) text = &d;
            if (d.c.kind == QV_DRAW_FILL_RECT && d.c.w == 1.5f && field && !caret) caret = &d;
        }
        ASSERT_NE(field, nullptr) << size.name;
        ASSERT_NE(text, nullptr) << size.name;
        ASSERT_NE(caret, nullptr) << size.name;
        float fx0 = field->c.x, fx1 = field->c.x + field->c.w;
        float l, r;
        seen(*text, &l, &r);
        EXPECT_GE(l, fx0) << size.name;
        EXPECT_LE(r, fx1) << size.name << ": the text runs out of its field";
        EXPECT_NEAR(r, text->c.x + width_of(*text), 0.5f) << size.name << ": its end is hidden";
        EXPECT_GE(caret->c.x, fx0) << size.name;
        EXPECT_LE(caret->c.x + caret->c.w, fx1) << size.name << ": the caret left the field";
        ASSERT_GE(caret->clip[2], 0) << size.name;
        EXPECT_LE(caret->c.x + caret->c.w, caret->clip[0] + caret->clip[2]) << size.name;
        // Home brings the start back into view.
        libman_key_m(s.ed(), QV_KEY_HOME);
        frame = draw(s.h, size);
        for (const Cmd& d : frame)
            if (is_text(d) && typed == d.c.text) EXPECT_NEAR(d.c.x, fx0 + 52, 1.5f) << size.name;
        libman_key_m(s.ed(), QV_KEY_ESCAPE);
    }
}

// ------------------------------------------------------------------------ block input

// Typing a long value into a block's input: the caret stays in the slot and the slot shows
// the characters just typed, at every size.
TEST(BlockInputs, ALongValueShowsTheCaretAndWhatWasJustTyped) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(
        R"([{"x": 20, "y": 20, "blocks": [{"type": "IO.Print", "id": "p", "inputs": ["", "x"]}]}])");
    const std::string typed = "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQ";
    ASSERT_EQ(typed.size(), 63u);
    for (const Size& size : k_sizes) {
        s.build(R"([{"x": 20, "y": 20, "blocks": [
            {"type": "IO.Print", "id": "p", "inputs": ["", "x"]}]}])");
        draw(s.h, size);
        slot_edit_start(s.ed(), edh::block(s.h, "p"), 0);
        for (size_t at = 0; at < typed.size(); at += 9) {
            std::string piece = typed.substr(at, 9);
            std::vector<Cmd> frame = draw(s.h, size, piece.c_str());
            frame = draw(s.h, size);
            std::string so_far = typed.substr(0, at + piece.size());
            const Cmd* slot = nullptr;
            const Cmd* caret = nullptr;
            const Cmd* text = nullptr;
            // The slot being edited: its blue border, then its white inside 1 in.
            for (size_t i = 0; i + 1 < frame.size(); ++i) {
                const Cmd& d = frame[i];
                const Cmd& inner = frame[i + 1];
                if (!slot && d.c.kind == QV_DRAW_FILL_RRECT &&
                    colour_is(d, 76 / 255.f, 151 / 255.f, 1) &&
                    inner.c.kind == QV_DRAW_FILL_RRECT && colour_is(inner, 1, 1, 1) &&
                    inner.c.x == d.c.x + 1 && inner.c.w == d.c.w - 2)
                    slot = &d;
                if (slot && !caret && d.c.kind == QV_DRAW_FILL_RECT && d.c.w == 1.5f) caret = &d;
                if (slot && !text && is_text(d) && d.c.size == 12) text = &d;
            }
            ASSERT_NE(slot, nullptr) << size.name;
            ASSERT_NE(caret, nullptr) << size.name << " " << so_far;
            ASSERT_NE(text, nullptr) << size.name;
            EXPECT_GE(caret->c.x, slot->c.x) << size.name << " " << so_far;
            EXPECT_LE(caret->c.x, slot->c.x + slot->c.w)
                << size.name << " " << so_far << ": the caret is past the slot";
            // (the workspace may clip a wide block; the slot itself holds the text)
            EXPECT_GE(text->c.x, slot->c.x) << size.name << " " << so_far;
            EXPECT_LE(text->c.x + width_of(*text), slot->c.x + slot->c.w + 0.5f)
                << size.name << " " << so_far << ": the text runs past the slot";
            std::string shown = text->c.text;
            std::string last = so_far.substr(so_far.size() - 3);
            EXPECT_NE(shown.find(last), std::string::npos)
                << size.name << ": \"" << shown << "\" hides the last typed \"" << last << "\"";
        }
        slot_edit_end(s.ed());
    }
}

// ---------------------------------------------------------------- define-block dialog

// A block with a long name and several inputs: its preview stays inside the dialog's box,
// and the part being edited shows whole.
TEST(DefineBlockDialog, ThePreviewStaysInsideItsBox) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    for (const Size& size : {k_sizes[0], k_sizes[1], k_sizes[2], k_sizes[3]}) {
        dlg_open(s.ed(), -1);
        ed_define_dialog& d = s.ed()->dlg;
        std::snprintf(d.name, sizeof d.name, "um bloco de nome muito comprido mesmo");
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(dlg_add_part(s.ed(), ED_PART_VALUE, "entrada"));
        ASSERT_TRUE(dlg_add_part(s.ed(), ED_PART_LABEL, "rótulo do fim"));
        std::vector<Cmd> frame = draw(s.h, size);
        const Cmd* box = nullptr;
        bool last_shown = false;
        for (const Cmd& c : frame) {
            if (c.c.kind == QV_DRAW_FILL_RRECT && c.c.w == 580 && c.c.h == 352) box = &c;
            if (!box || !is_text(c) || c.c.y < box->c.y || c.c.y > box->c.y + box->c.h) continue;
            float l, r;
            seen(c, &l, &r);
            if (r <= l) continue;
            EXPECT_GE(l, box->c.x) << size.name << ": \"" << c.c.text << "\" leaves the box";
            EXPECT_LE(r, box->c.x + 580) << size.name << ": \"" << c.c.text << "\" leaves the box";
            if (std::strcmp(c.c.text, "rótulo do fim") == 0)
                last_shown = whole_within(c, box->c.x, box->c.x + 580);
        }
        ASSERT_NE(box, nullptr) << size.name;
        EXPECT_TRUE(last_shown) << size.name << ": the selected part is out of sight";
        dlg_close(s.ed());
    }
}

// ------------------------------------------------------------------ dialogs and menus

// A node of the accessibility tree: a role and a name (nullptr: any name; a name ending in
// '*': any name starting so).
struct Node {
    uint32_t role;
    const char* name;
};

bool named(const qv_a11y_node_rec* n, const Node& want) {
    if (n->role != want.role) return false;
    if (!want.name) return true;
    size_t len = std::strlen(want.name);
    if (len && want.name[len - 1] == '*') return std::strncmp(n->name, want.name, len - 1) == 0;
    return std::strcmp(n->name, want.name) == 0;
}

// The first node of the last frame's tree that is not behind an open dialog or menu.
int32_t find(ed_state* ed, const Node& want) {
    const qv_a11y_tree* tree = ed->a11y_tree;
    for (int32_t i = 1; i < qv_a11y_count(tree); ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
        if (named(n, want) && !(n->states & QV_A11Y_DISABLED)) return i;
    }
    return -1;
}

// One frame with the pointer at (x, y), then one that presses there, then one that lets go.
void press_at(edh::harness* h, const Size& size, float x, float y, bool right = false) {
    edh::frame_input in;
    in.win_w = size.w;
    in.win_h = size.h;
    in.x = x, in.y = y;
    edh::input_frame(h, in);
    if (right) {
        in.r_down = true;
        edh::input_frame(h, in);
        in.r_down = false;
        edh::input_frame(h, in);
        return;
    }
    in.l_down = true;
    edh::input_frame(h, in);
    in.l_down = false;
    in.l_up = true;
    edh::input_frame(h, in);
    in.l_up = false;
    // What the press starts (a scroll, an opening) runs its course.
    for (int i = 0; i < 40; ++i) edh::input_frame(h, in);
}

// Presses a control where it is drawn; a header button the bar has no room for is reached
// through "Mais opções", as a user reaches it. False when the control is nowhere.
bool press(edh::harness* h, const Size& size, const Node& want) {
    ed_state* ed = edh::editor(h);
    int32_t n = find(ed, want);
    if (n < 0 && want.role == QV_A11Y_BUTTON) {
        int32_t more = find(ed, {QV_A11Y_BUTTON, "Mais opções"});
        if (more >= 0) {
            float x, y;
            qv_a11y_center(ed->a11y_tree, more, &x, &y);
            press_at(h, size, x, y);
            // (its rows name the buttons at more length: "Config" is "Configurações")
            std::string start = std::string(want.name) + "*";
            n = find(ed, {QV_A11Y_MENU_ITEM, start.c_str()});
        }
    }
    if (n < 0) return false;
    float x, y;
    qv_a11y_center(ed->a11y_tree, n, &x, &y);
    press_at(h, size, x, y);
    return true;
}

// One frame with the pointer at (x, y) turning the wheel (a sideways wheel in dx), then the
// frames a smooth scroll takes.
void wheel_at(edh::harness* h, const Size& size, float x, float y, float dx, float dy,
              int after = 30) {
    edh::frame_input in;
    in.win_w = size.w;
    in.win_h = size.h;
    in.x = x, in.y = y;
    in.wheel_x = dx, in.wheel_y = dy;
    edh::input_frame(h, in);
    in.wheel_x = in.wheel_y = 0;
    for (int i = 0; i < after; ++i) edh::input_frame(h, in);
}

// ui_action on one component, then the next frame at that size: whether it answered
// "Feito", with its text.
bool ui_act(edh::harness* h, const Size& size, const std::string& args, std::string* text) {
    int status = 0;
    char* reply =
        ed_mcp_handle(edh::editor(h), edmcp_test::tool_call("ui_action", args).c_str(), &status);
    qv_json_node* parsed = reply ? qv_json_parse(reply, nullptr, 0) : nullptr;
    std::free(reply);
    qv_json_node* result = edmcp_test::get(parsed, "result");
    *text = edmcp_test::text_of(
        edmcp_test::get(edmcp_test::at(edmcp_test::get(result, "content"), 0), "text"));
    bool error = !result || qv_json_as_bool(edmcp_test::get(result, "isError"), true);
    qv_json_release(parsed);
    draw(h, size);
    return !error;
}

bool descends(const qv_a11y_tree* tree, int32_t node, int32_t root) {
    for (int32_t p = qv_a11y_node(tree, node)->parent; p > 0; p = qv_a11y_node(tree, p)->parent)
        if (p == root) return true;
    return false;
}

const Node k_workspace_menu = {0, nullptr};  // a right press on the empty scripts area

// A dialog or menu as a user opens it, and a control of it whose press shows an effect.
struct Popup {
    const char* what;
    bool without_file_dialogs;  // reached only when the file dialog module is missing
    std::vector<Node> open;
    Node root;
    Node control;
    bool (*acted)(ed_state* ed, const Node& root);
    // What fills it once open (typed text, a row pressed), and the scripts it opens over.
    void (*fill)(edh::harness* h, const Size& size) = nullptr;
    const char* stacks = nullptr;
};

bool closed(ed_state* ed, const Node& root) { return find(ed, root) < 0; }
bool tab_added(ed_state* ed, const Node& root) { return closed(ed, root) && ed->tab_count == 2; }
bool group_added(ed_state* ed, const Node& root) {
    return closed(ed, root) && ed->tabs[ed->current_tab].group_count == 1;
}
bool kept(ed_state* ed, const Node& root) { return find(ed, root) >= 0; }

bool label_added(ed_state* ed, const Node& root) {
    return kept(ed, root) && ed->dlg.n_parts == 2 && ed->dlg.parts[1].kind == ED_PART_LABEL;
}
bool scratchblocks_shown(ed_state* ed, const Node& root) {
    return closed(ed, root) && ed->sbp_shown;
}
bool group_removed(ed_state* ed, const Node& root) {
    return closed(ed, root) && ed->tabs[ed->current_tab].group_count == 0;
}

void type(edh::harness* h, const Size& size, const char* text, int key = 0, int mods = 0) {
    edh::frame_input in;
    in.x = in.y = -100;
    in.win_w = size.w;
    in.win_h = size.h;
    in.text = text;
    in.key = key;
    in.mods = mods;
    edh::input_frame(h, in);
}

// A name the folder does not hold: the dialog says so in its banner over the list.
void missing_file(edh::harness* h, const Size& size) {
    type(h, size, "nao-existe-aqui.json");
    type(h, size, nullptr, QV_KEY_ENTER);
}

// The long scripts fill the share with ten parts and the export with 58 lines.
void ten_parts(edh::harness* h, const Size&) {
    EXPECT_EQ(edh::editor(h)->qrs_parts, 10) << std::strlen(edh::editor(h)->qrs_text);
}
void lines_58(edh::harness* h, const Size&) {
    const char* text = edh::editor(h)->sbp_text;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::count(text, text + std::strlen(text), '\n'), 58);
}

// A long value being edited in the settings list.
void long_value(edh::harness* h, const Size& size);

// Scripts whose export has 58 lines and whose share takes ten QR parts.
std::string long_scripts() {
    std::string blocks;
    for (int i = 0; i < 58; ++i) {
        if (i) blocks += ", ";
        blocks +=
            R"({"type": "IO.Print", "inputs": ["", "a linha no )" + std::to_string(i) + R"("]})";
    }
    return R"([{"x": 40, "y": 40, "blocks": [)" + blocks + "]}]";
}
const std::string k_long_scripts = long_scripts();

const Popup k_popups[] = {
    {"define block",
     false,
     {{QV_A11Y_BUTTON, "Nova aba"}, {QV_A11Y_MENU_ITEM, "Novo bloco"}},
     {QV_A11Y_DIALOG, "Criar um Bloco"},
     {QV_A11Y_BUTTON, "Cancelar"},
     closed},
    {"define block's cards",
     false,
     {{QV_A11Y_BUTTON, "Nova aba"}, {QV_A11Y_MENU_ITEM, "Novo bloco"}},
     {QV_A11Y_DIALOG, "Criar um Bloco"},
     {QV_A11Y_BUTTON, "Adicionar rótulo"},
     label_added},
    {"settings",
     false,
     {{QV_A11Y_BUTTON, "Config"}},
     {QV_A11Y_DIALOG, "Configurações"},
     {QV_A11Y_BUTTON, "Voltar"},
     closed,
     long_value},
    {"libraries",
     false,
     {{QV_A11Y_BUTTON, "Bibliotecas"}},
     {QV_A11Y_DIALOG, "Escolha uma Extensão"},
     {QV_A11Y_BUTTON, "Voltar"},
     closed},
    {"save file",
     false,
     {{QV_A11Y_BUTTON, "Salvar"}},
     {QV_A11Y_DIALOG, "Salvar projeto"},
     {QV_A11Y_BUTTON, "Cancelar"},
     closed},
    {"replace file question",
     false,
     {{QV_A11Y_BUTTON, "Salvar"}, {QV_A11Y_BUTTON, "Salvar"}},
     {QV_A11Y_DIALOG, "Substituir arquivo"},
     {QV_A11Y_BUTTON, "Cancelar"},
     closed},
    // The stack built for the check is not saved: the first press only says what opening
    // would drop, the second opens.
    {"open file",
     false,
     {{QV_A11Y_BUTTON, "Abrir"}, {QV_A11Y_BUTTON, "Abrir"}},
     {QV_A11Y_DIALOG, nullptr},
     {QV_A11Y_BUTTON, "Fechar"},
     closed},
    {"export menu",
     false,
     {{QV_A11Y_BUTTON, "Exportar"}},
     {QV_A11Y_MENU, nullptr},
     {QV_A11Y_MENU_ITEM, "Exportar scratchblocks"},
     scratchblocks_shown},
    {"scratchblocks export",
     false,
     {{QV_A11Y_BUTTON, "Exportar"}, {QV_A11Y_MENU_ITEM, "Exportar scratchblocks"}},
     {QV_A11Y_DIALOG, "Prévia scratchblocks*"},
     {QV_A11Y_BUTTON, "Fechar"},
     closed,
     lines_58,
     k_long_scripts.c_str()},
    {"QR share",
     false,
     {k_workspace_menu, {QV_A11Y_MENU_ITEM, "Compartilhar blueprint (QR)"}},
     {QV_A11Y_DIALOG, nullptr},
     {QV_A11Y_BUTTON, "Fechar"},
     closed,
     ten_parts,
     k_long_scripts.c_str()},
    {"QR receive",
     false,
     {k_workspace_menu, {QV_A11Y_MENU_ITEM, "Receber blocos (QR)"}},
     {QV_A11Y_DIALOG, "Receber blocos"},
     {QV_A11Y_BUTTON, "Cancelar"},
     closed},
    {"library path prompt",
     true,
     {{QV_A11Y_BUTTON, "Carregar library..."}},
     {QV_A11Y_TEXT_FIELD, "caminho do .so*"},
     {QV_A11Y_TEXT_FIELD, "caminho do .so*"},
     kept},
    {"open file with a message",
     false,
     {{QV_A11Y_BUTTON, "Abrir"}, {QV_A11Y_BUTTON, "Abrir"}},
     {QV_A11Y_DIALOG, nullptr},
     {QV_A11Y_BUTTON, "Fechar"},
     closed,
     missing_file},
    {"group menu",
     false,
     {k_workspace_menu, {QV_A11Y_MENU_ITEM, "Novo grupo aqui"}, k_workspace_menu},
     {QV_A11Y_MENU, "Menu de contexto"},
     {QV_A11Y_MENU_ITEM, "Apagar grupo (mantém os blocos)"},
     group_removed},
    {"context menu",
     false,
     {k_workspace_menu},
     {QV_A11Y_MENU, "Menu de contexto"},
     {QV_A11Y_MENU_ITEM, "Novo grupo aqui"},
     group_added},
    {"new tab menu",
     false,
     {{QV_A11Y_BUTTON, "Nova aba"}},
     {QV_A11Y_MENU, "Nova aba"},
     {QV_A11Y_MENU_ITEM, "Blueprint"},
     tab_added},
};

// Plays the steps that open a dialog or menu: a press on each node, or for a step of no
// role a right press on the scripts area.
void open_popup(edh::harness* h, const Size& size, const std::vector<Node>& steps) {
    for (const Node& step : steps) {
        if (step.role == 0) {
            const ed_view_rect& v = edh::editor(h)->view_rects[1];
            press_at(h, size, v.x + v.w * 0.6f, v.y + v.h * 0.7f, true);
        } else {
            ASSERT_TRUE(press(h, size, step)) << step.name;
        }
    }
}

// Every dialog and menu, opened as a user opens it, lies inside the window at every size: its
// box is drawn there (the tree's rectangle, which presses use), each of its controls lies in
// the box and the window, each text it draws shows inside the window, and a press on a
// control's drawn centre does what the control is for.
void check_fits(const Popup& p, const Size& size) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(p.stacks
                ? p.stacks
                : R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "inputs": ["", "x"]}]}])");
    ed_state* ed = s.ed();
    draw(s.h, size);
    // The start-up hint is closed first: it lies over the corner a menu may open in.
    ed->toast_count = 0;
    ASSERT_NO_FATAL_FAILURE(open_popup(s.h, size, p.open));
    if (p.fill) p.fill(s.h, size);
    // A toast a step raised (the first "Abrir"'s word on the unsaved stack) is drawn over
    // every layer after the box: its texts are not the box's.
    ed->toast_count = 0;
    std::vector<Cmd> frame = draw(s.h, size);
    const qv_a11y_tree* tree = ed->a11y_tree;
    int32_t root = find(ed, p.root);
    ASSERT_GE(root, 0) << "it does not open";
    const qv_a11y_node_rec box = *qv_a11y_node(tree, root);
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 0);
    EXPECT_LE(box.x + box.w, (float)size.w);
    EXPECT_LE(box.y + box.h, (float)size.h);
    // The box drawn is the box presses use.
    size_t first = frame.size();
    for (size_t i = 0; i < frame.size() && first == frame.size(); ++i) {
        const qv_draw_cmd& c = frame[i].c;
        if ((c.kind == QV_DRAW_FILL_RRECT || c.kind == QV_DRAW_FILL_RECT) &&
            std::fabs(c.x - box.x) < 0.5f && std::fabs(c.y - box.y) < 0.5f &&
            std::fabs(c.w - box.w) < 0.5f && std::fabs(c.h - box.h) < 0.5f)
            first = i;
    }
    ASSERT_LT(first, frame.size()) << "no box drawn over the tree's rectangle";
    for (int32_t i = root + 1; i < qv_a11y_count(tree); ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
        if (!descends(tree, i, root) || !n->actions) continue;
        float x, y;
        qv_a11y_center(tree, i, &x, &y);
        // A list's rows scrolled out of its rectangle are reached by scrolling; the
        // rows shown and every other control lie whole in the box and the window.
        const qv_a11y_node_rec* list = qv_a11y_node(tree, n->parent);
        if (list->role == QV_A11Y_LIST) {
            if (y < list->y || y > list->y + list->h) continue;
            EXPECT_TRUE(x >= 0 && x <= size.w && y >= 0 && y <= size.h)
                << "\"" << n->name << "\" lies outside the window";
            continue;
        }
        EXPECT_TRUE(n->x >= box.x - 0.5f && n->x + n->w <= box.x + box.w + 0.5f &&
                    n->y >= box.y - 0.5f && n->y + n->h <= box.y + box.h + 0.5f)
            << "\"" << n->name << "\" leaves its box";
        EXPECT_TRUE(x >= 0 && x <= size.w && y >= 0 && y <= size.h)
            << "\"" << n->name << "\" lies outside the window";
    }
    // What the box draws shows inside the window.
    for (size_t i = first; i < frame.size(); ++i) {
        const Cmd& d = frame[i];
        if (!is_text(d)) continue;
        float l, r;
        seen(d, &l, &r);
        bool shown =
            r > l && (d.clip[2] < 0 || (d.c.y >= d.clip[1] && d.c.y <= d.clip[1] + d.clip[3]));
        if (!shown) continue;
        EXPECT_GE(l, -0.5f) << "\"" << d.c.text << "\"";
        EXPECT_LE(r, size.w + 0.5f) << "\"" << d.c.text << "\"";
        EXPECT_TRUE(d.c.y >= 0 && d.c.y <= size.h) << "\"" << d.c.text << "\"";
    }
    // Each text in its own box, over no other and under no control.
    for (const std::string& fault : text_faults(frame, first, box_of(box))) ADD_FAILURE() << fault;
    ASSERT_TRUE(press(s.h, size, p.control)) << p.control.name;
    draw(s.h, size);
    EXPECT_TRUE(p.acted(ed, p.root)) << "a press on \"" << p.control.name << "\"";
}

const char k_long_key[] = "uma_chave_de_configuracao_com_nome_comprido_demais";
const char k_long_value[] =
    "um valor de configuração bem comprido que passa da caixa branca em qualquer janela, "
    "e termina aqui no fim";

void long_value(edh::harness* h, const Size& size) {
    qv_environ_set(k_long_key, k_long_value);
    draw(h, size);
    press(h, size, {QV_A11Y_ITEM, k_long_key});
}

#if defined(QV_FILES_MODULE) && defined(QV_WIDGETS_MODULE)
// The file dialog module bound beside the widgets, in a home and working folder of the
// test's own, where the file dialogs open: a file the save dialog asks to replace and enough
// files that the list's rows reach its banner.
class WithFileDialogs : public ModulesAtHome {
  protected:
    void SetUp() override {
        ModulesAtHome::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 0; i < 40; ++i)
            std::ofstream(home / ("um projeto de nome comprido " + std::to_string(i) + ".json"))
                << "{}";
    }
};

using DialogsAndMenus = WithFileDialogs;

TEST_F(DialogsAndMenus, FitTheWindowAndAnswerPressesWhereTheyAreDrawn) {
    for (const Popup& p : k_popups)
        for (const Size& size : k_sizes) {
            SCOPED_TRACE(std::string(p.what) + " at " + size.name);
            qvtest::scoped_env widgets_only("QUOVIX_ED_MODULES",
                                            p.without_file_dialogs
                                                ? fs::path(QV_WIDGETS_MODULE).parent_path().c_str()
                                                : modules.path.c_str());
            check_fits(p, size);
        }
}

// A toast raised while a dialog is open never lies over the dialog's controls and is shown
// while it stays open: at every size, over every dialog of the table, a long error toast (a
// note naming two tabs of 40-byte names) and a short one made with it are both drawn and
// read out, each clear of every control of the dialog.
TEST_F(DialogsAndMenus, AToastNeverCoversAnOpenDialogsControls) {
    const std::string long_note =
        "Falha ao salvar: as abas 'analise_dos_dados_do_experimento_A____.c', "
        "'relatorio_final_das_medidas_B_________.c' têm alterações não salvas nos seus "
        "arquivos e o disco esta cheio";
    for (const Popup& p : k_popups) {
        if (p.root.role != QV_A11Y_DIALOG || p.without_file_dialogs) continue;
        for (const Size& size : k_sizes) {
            SCOPED_TRACE(std::string(p.what) + " at " + size.name);
            Screen s;
            ASSERT_NE(s.h, nullptr);
            s.build(p.stacks ? p.stacks
                             : R"([{"x": 40, "y": 40, "blocks": [{"type": "IO.Print"}]}])");
            ed_state* ed = s.ed();
            draw(s.h, size);
            ed->toast_count = 0;
            ASSERT_NO_FATAL_FAILURE(open_popup(s.h, size, p.open));
            ed->toast_count = 0;
            toast_push(ed, long_note.c_str(), false);
            toast_push(ed, "Salvo", true);
            draw(s.h, size);
            const qv_a11y_tree* tree = ed->a11y_tree;
            int32_t root = find(ed, p.root);
            ASSERT_GE(root, 0) << "it does not open";
            int alerts = 0;
            for (int32_t a = 1; a < qv_a11y_count(tree); ++a) {
                const qv_a11y_node_rec* toast = qv_a11y_node(tree, a);
                if (toast->role != QV_A11Y_ALERT || toast->parent != 0) continue;
                ++alerts;
                for (int32_t i = root + 1; i < qv_a11y_count(tree); ++i) {
                    const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
                    if (descends(tree, i, root) && n->actions && n->w > 0 && n->h > 0 &&
                        meets(box_of(*toast), box_of(*n)))
                        ADD_FAILURE()
                            << "the toast \"" << toast->name << "\" " << where(box_of(*toast))
                            << " covers \"" << n->name << "\" " << where(box_of(*n));
                }
            }
            EXPECT_EQ(alerts, 2) << "a message made while the dialog is open waits unseen";
            for (int32_t i = 0; i < ed->toast_count; ++i)
                EXPECT_GT(ed->toasts[i].w, 0) << "not drawn: " << ed->toasts[i].text;
        }
    }
}

// A field that editing starts with a text starts with it selected (a file name its base), so
// what the user types replaces it: the save dialog's name and a new group's title.
TEST_F(DialogsAndMenus, TypingReplacesTheTextAFieldStartsWith) {
    const Size& size = k_sizes[0];
    {
        Screen s;
        ASSERT_NE(s.h, nullptr);
        draw(s.h, size);
        s.ed()->toast_count = 0;
        ASSERT_TRUE(press(s.h, size, {QV_A11Y_BUTTON, "Salvar"}));
        ASSERT_STREQ(s.ed()->files.name, "projeto.json");
        type(s.h, size, "turma");
        draw(s.h, size);
        EXPECT_STREQ(s.ed()->files.name, "turma.json");
    }
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"x": 60, "y": 60, "blocks": [{"type": "IO.Print", "id": "p"}]}])");
    draw(s.h, size);
    s.ed()->toast_count = 0;
    int32_t block = -1;
    const ed_view_rect& scripts = s.ed()->view_rects[1];
    for (int32_t i = 1; i < qv_a11y_count(s.ed()->a11y_tree) && block < 0; ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(s.ed()->a11y_tree, i);
        if (n->role == QV_A11Y_BLOCK && n->x >= scripts.x && n->x < scripts.x + scripts.w)
            block = i;
    }
    ASSERT_GE(block, 0);
    float x, y;
    qv_a11y_center(s.ed()->a11y_tree, block, &x, &y);
    press_at(s.h, size, x, y, true);
    ASSERT_TRUE(press(s.h, size, {QV_A11Y_MENU_ITEM, "Agrupar esta pilha"}));
    ed_tab& tab = s.ed()->tabs[s.ed()->current_tab];
    ASSERT_EQ(tab.group_count, 1);
    ASSERT_STRNE(tab.groups[0].title, "");
    type(s.h, size, "Grupo Um");
    draw(s.h, size);
    EXPECT_STREQ(tab.groups[0].title, "Grupo Um");
}

// The same for every field that editing starts with a text, each opened where the user
// presses it: a block's input, a part of the block being defined, a setting's value and
// the settings file's path.
TEST_F(DialogsAndMenus, EveryFieldStartsWithItsTextSelected) {
    qv_environ_set(k_long_key, "valor antigo");
    struct Case {
        const char* what;
        std::vector<Node> open;
        std::string (*text)(ed_state* ed);
    };
    const Case cases[] = {
        {"block input",
         {},
         [](ed_state* ed) {
             const ed_pool& pool = ed->tabs[ed->current_tab].pool;
             for (int32_t i = 0; i < pool.count; ++i)
                 if (pool.blocks[i].used && std::strcmp(pool.blocks[i].type_name, "IO.Print") == 0)
                     return std::string(pool.blocks[i].input_text[0]);
             return std::string();
         }},
        {"part of a new block",
         {{QV_A11Y_ITEM, "Meus Blocos"},
          {QV_A11Y_BUTTON, "Criar um Bloco"},
          {QV_A11Y_BUTTON, "Adicionar rótulo"}},
         [](ed_state* ed) { return std::string(ed->dlg.parts[1].text); }},
        {"setting's value",
         {{QV_A11Y_BUTTON, "Config"}, {QV_A11Y_ITEM, k_long_key}},
         [](ed_state*) { return std::string(qv_environ_get(k_long_key)); }},
        {"settings path",
         {{QV_A11Y_BUTTON, "Config"}, {QV_A11Y_TEXT_FIELD, "Arquivo de configurações"}},
         [](ed_state* ed) { return std::string(ed->settings.path); }},
    };
    const Size& size = k_sizes[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s;
        ASSERT_NE(s.h, nullptr);
        s.build(R"([{"x": 60, "y": 60, "blocks": [{"type": "IO.Print", "inputs": ["oi", ""]}]}])");
        draw(s.h, size);
        s.ed()->toast_count = 0;
        for (const Node& step : c.open) ASSERT_TRUE(press(s.h, size, step)) << step.name;
        if (c.open.empty()) {  // the block's input, by the text it holds
            const qv_a11y_tree* tree = s.ed()->a11y_tree;
            int32_t field = -1;
            for (int32_t i = 1; i < qv_a11y_count(tree) && field < 0; ++i)
                if (qv_a11y_node(tree, i)->role == QV_A11Y_TEXT_FIELD &&
                    std::strcmp(qv_a11y_node(tree, i)->value, "oi") == 0)
                    field = i;
            ASSERT_GE(field, 0);
            float x, y;
            qv_a11y_center(tree, field, &x, &y);
            press_at(s.h, size, x, y);
        }
        if (std::string(c.what) == "part of a new block") {
            type(s.h, size, "vezes");  // typed into the new, empty part; then elsewhere
            ASSERT_EQ(c.text(s.ed()), "vezes");
            ASSERT_TRUE(press(s.h, size, {QV_A11Y_TEXT_FIELD, "Nome do bloco"}));
            int32_t part = find(s.ed(), {QV_A11Y_ITEM, "vezes"});
            ASSERT_GE(part, 0);
            float x, y;
            qv_a11y_center(s.ed()->a11y_tree, part, &x, &y);
            press_at(s.h, size, x, y);
        }
        ASSERT_FALSE(c.text(s.ed()).empty());
        type(s.h, size, "novo");
        draw(s.h, size);
        type(s.h, size, nullptr, QV_KEY_ENTER);
        draw(s.h, size);
        EXPECT_EQ(c.text(s.ed()), "novo");
    }
}

// A one-line field opened as a user opens it, and the text typed into it.
struct Field {
    const char* what;
    std::vector<Node> open;
    Node field;  // the node whose rectangle is the field's box
    float size;  // of its text
    const char* typed;
};

const Field k_fields[] = {
    {"settings path",
     {{QV_A11Y_BUTTON, "Config"}, {QV_A11Y_TEXT_FIELD, "Arquivo de configurações"}},
     {QV_A11Y_TEXT_FIELD, "Arquivo de configurações"},
     13,
     "/uma/pasta/bem/funda/com/um/nome/comprido/de/configuracoes/quovix.csv"},
    {"settings value",
     {{QV_A11Y_BUTTON, "Config"}, {QV_A11Y_ITEM, k_long_key}},
     {QV_A11Y_ITEM, k_long_key},
     14,
     " mais um pouco"},
    {"file name",
     {{QV_A11Y_BUTTON, "Salvar"}},
     {QV_A11Y_TEXT_FIELD, "Nome"},
     13,
     "ação-número-um-é-útil-à-descrição-ônibus-não-pão-maçã-ímã-ótimo.json"},
};

// Typing a long text into a one-line field: the text stays in the field, shifted left so
// its end and the caret show, at every size.
TEST_F(DialogsAndMenus, ALongTextInAFieldShowsItsEndAndTheCaret) {
    qv_environ_set(k_long_key, k_long_value);
    for (const Field& field : k_fields)
        for (const Size& size : k_sizes) {
            SCOPED_TRACE(std::string(field.what) + " at " + size.name);
            Screen s;
            ASSERT_NE(s.h, nullptr);
            draw(s.h, size);
            for (const Node& step : field.open) ASSERT_TRUE(press(s.h, size, step)) << step.name;
            type(s.h, size, nullptr, QV_KEY_END);
            type(s.h, size, field.typed);
            std::vector<Cmd> frame = draw(s.h, size);
            int32_t node = find(s.ed(), field.field);
            ASSERT_GE(node, 0);
            Box box = box_of(*qv_a11y_node(s.ed()->a11y_tree, node));
            const Cmd* caret = nullptr;
            float shown_end = -1e9f;
            int pieces = 0;
            for (const Cmd& d : frame) {
                Box b = ink(d);
                float mid = (b.y0 + b.y1) / 2;
                if (mid < box.y0 || mid > box.y1) continue;
                if (d.c.kind == QV_DRAW_FILL_RECT && d.c.w == 1.5f) caret = &d;
                if (!is_text(d) || d.c.size != field.size || b.empty() || b.x1 < box.x0) continue;
                ++pieces;
                EXPECT_TRUE(holds(box, b)) << "\"" << d.c.text << "\" " << where(b)
                                           << " runs out of the field " << where(box);
                shown_end = std::fmax(shown_end, b.x1);
            }
            ASSERT_GT(pieces, 0);
            ASSERT_NE(caret, nullptr);
            EXPECT_GE(caret->c.x, box.x0);
            EXPECT_LE(caret->c.x + caret->c.w, box.x1) << "the caret left the field";
            EXPECT_NEAR(shown_end, caret->c.x, 2.5f)
                << "the text's end is not drawn up to the caret";
        }
}

// The proposed name is selected and replaced as in every field: Ctrl+A, or Shift+Home from
// its end, then typing.
TEST_F(DialogsAndMenus, TheFileNameIsSelectedAndReplaced) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    const Size& size = k_sizes[0];
    draw(s.h, size);
    ASSERT_TRUE(press(s.h, size, {QV_A11Y_BUTTON, "Salvar"}));
    draw(s.h, size);
    ASSERT_TRUE(s.ed()->files.open);
    ASSERT_NE(s.ed()->files.name[0], 0);
    type(s.h, size, nullptr, QV_KEY_A, 2);
    type(s.h, size, "novo.json");
    draw(s.h, size);
    EXPECT_STREQ(s.ed()->files.name, "novo.json");
    type(s.h, size, nullptr, QV_KEY_HOME, 1);
    type(s.h, size, "outro");
    draw(s.h, size);
    EXPECT_STREQ(s.ed()->files.name, "outro");
    // End alone still walks the list, and the name follows the row chosen.
    type(s.h, size, nullptr, QV_KEY_END);
    draw(s.h, size);
    EXPECT_STRNE(s.ed()->files.name, "outro");
    type(s.h, size, "x");
    draw(s.h, size);
    size_t n = std::strlen(s.ed()->files.name);
    ASSERT_GT(n, 1u);
    EXPECT_EQ(s.ed()->files.name[n - 1], 'x') << "typing goes to the chosen name's end";
}

// The program's own backend measuring with the interface fonts at an interface scale, as the
// program measures (a whole number of pixels per size, each face its own widths); the window
// sizes are in interface units.
struct Scaled {
    const char* scale;
    Size size;
};
const Scaled k_scales[] = {{"1", {"1280x800 scale 1", 1280, 800}},
                           {"1.5", {"1280x800 scale 1.5", 853, 533}},
                           {"2", {"1280x800 scale 2", 640, 400}}};

class MeasuredWithTheFonts {
  public:
    explicit MeasuredWithTheFonts(const char* scale) : scale_env_("QUOVIX_UI_SCALE", scale) {
        ok = qv_graphics_set_backend(qv_sdl2_graphics_backend()) &&
             qv_graphics_backend() == qv_sdl2_graphics_backend() &&
             qv_graphics_measure_text("Operadores", 12) > 0;
        text_width_forget();
    }
    ~MeasuredWithTheFonts() {
        qv_graphics_set_backend(qv_graphics_null_backend());
        text_width_forget();
    }
    bool ok = false;

  private:
    qvtest::scoped_env driver_{"SDL_VIDEODRIVER", "dummy"};
    qvtest::scoped_env fonts_{"QUOVIX_APPDIR", QV_ASSETS_DIR};
    qvtest::scoped_env scale_env_;
};

// The children of the first node with that role and name.
std::vector<qv_a11y_node_rec> children_of(ed_state* ed, const Node& parent) {
    std::vector<qv_a11y_node_rec> out;
    int32_t p = find(ed, parent);
    if (p < 0) return out;
    const qv_a11y_tree* tree = ed->a11y_tree;
    for (int32_t n = qv_a11y_node(tree, p)->first_child; n >= 0;
         n = qv_a11y_node(tree, n)->next_sibling)
        out.push_back(*qv_a11y_node(tree, n));
    return out;
}

// The file dialog's path chips and the category rail's names, measured in the face they are
// drawn in: a short folder name or a category the column holds is drawn whole, and no label
// is cut while its box holds it whole, at every interface scale.
TEST_F(DialogsAndMenus, PathChipsAndCategoryNamesThatFitAreDrawnWhole) {
    fs::path folder = fs::path(home.path) / "work" / "tmp" / "a";
    fs::create_directories(folder);
    fs::current_path(folder);
    for (const Scaled& scaled : k_scales) {
        SCOPED_TRACE(scaled.size.name);
        const Size& size = scaled.size;
        Screen s;
        ASSERT_NE(s.h, nullptr);
        MeasuredWithTheFonts fonts(scaled.scale);  // the harness opens on the null backend
        ASSERT_TRUE(fonts.ok) << "the fonts measure nothing";
        std::vector<Cmd> frame = draw(s.h, size);
        bool operators = false;
        for (const qv_a11y_node_rec& n : children_of(s.ed(), {QV_A11Y_LIST, "Categorias"})) {
            for (const std::string& fault : cut_with_room(frame, n)) ADD_FAILURE() << fault;
            if (std::strcmp(n.name, "Operadores") != 0) continue;
            for (const Cmd& d : frame)
                operators = operators || (is_text(d) && std::strcmp(d.c.text, n.name) == 0 &&
                                          d.c.x >= n.x && d.c.x + width_of(d) <= n.x + n.w);
        }
        EXPECT_TRUE(operators) << "\"Operadores\" is not drawn whole in its column";
        ASSERT_TRUE(press(s.h, size, {QV_A11Y_BUTTON, "Salvar"}));
        frame = draw(s.h, size);
        std::vector<qv_a11y_node_rec> chips = children_of(s.ed(), {QV_A11Y_TOOLBAR, "Caminho"});
        ASSERT_GE(chips.size(), 3u);
        for (const qv_a11y_node_rec& n : chips)
            for (const std::string& fault : cut_with_room(frame, n)) ADD_FAILURE() << fault;
        // The last three folders are short: each is drawn whole in its chip.
        for (const char* name : {"work", "tmp", "a"}) {
            bool whole = false;
            for (const qv_a11y_node_rec& n : chips) {
                if (std::strcmp(n.name, name) != 0) continue;
                for (const Cmd& d : frame)
                    whole = whole || (is_text(d) && std::strcmp(d.c.text, name) == 0 &&
                                      d.c.x >= n.x && d.c.x + width_of(d) <= n.x + n.w);
            }
            EXPECT_TRUE(whole) << "the folder \"" << name << "\" is not drawn whole";
        }
    }
}

// A new image tab with its side panel shown (a narrow tab shows it through "Cores").
void open_image_tab(Screen& s, const Size& size) {
    draw(s.h, size);
    s.ed()->toast_count = 0;
    ASSERT_TRUE(press(s.h, size, {QV_A11Y_BUTTON, "Nova aba"}));
    ASSERT_TRUE(press(s.h, size, {QV_A11Y_MENU_ITEM, "Edição de Imagem"}));
    draw(s.h, size);
    if (find(s.ed(), {QV_A11Y_BUTTON, "Cores"}) >= 0) press(s.h, size, {QV_A11Y_BUTTON, "Cores"});
}

// At each size, a new editor with a new image tab, its side panel shown: `body` run on it.
// A fatal failure at one size ends the whole test, as it would in the loop itself.
template <class Body>
void in_an_image_tab_at_each_size(Body body) {
    for (const Size& size : k_sizes) {
        SCOPED_TRACE(size.name);
        Screen s;
        ASSERT_NE(s.h, nullptr);
        ed_state* ed = s.ed();
        ASSERT_NO_FATAL_FAILURE(open_image_tab(s, size));
        body(s, ed, size);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

#ifdef QV_IMAGE_MODULE
// The image tab's side panel at every size: every tool lies inside the tab, and every layer
// row and layer button is drawn inside the panel's box (under its clip), at once or after the
// wheel over the panel scrolls to it; every text the panel draws lies in its own box.
TEST_F(DialogsAndMenus, TheImageTabsSidePanelShowsEveryToolAndLayerAtEverySize) {
    in_an_image_tab_at_each_size([&](Screen& s, ed_state* ed, const Size& size) {
        std::vector<Cmd> frame = draw(s.h, size);
        const ed_view_rect v = ed->view_rects[1];
        const Box tab = {std::max(v.x, 0.f), std::max(v.y, 0.f), std::min(v.x + v.w, (float)size.w),
                         std::min(v.y + v.h, (float)size.h)};
        // The panel's box: its white sheet, inside the tab and the window, and inside the
        // clip its parts are drawn under.
        auto panel_of = [&](const std::vector<Cmd>& f, size_t* first) {
            Box b{};
            *first = f.size();
            for (size_t i = 0; i < f.size(); ++i) {
                const qv_draw_cmd& c = f[i].c;
                if (c.kind == QV_DRAW_FILL_RECT && c.w == 210 && opaque(f[i]) &&
                    colour_is(f[i], 1, 1, 1) && std::fabs(c.x + c.w - (v.x + v.w)) < 0.5f) {
                    b = {c.x, c.y, c.x + c.w, c.y + c.h};
                    *first = i;
                }
            }
            b = {std::fmax(b.x0, tab.x0), std::fmax(b.y0, tab.y0), std::fmin(b.x1, tab.x1),
                 std::fmin(b.y1, tab.y1)};
            for (size_t i = *first; i < f.size(); ++i)
                if (f[i].c.kind == QV_DRAW_SET_CLIP && f[i].c.x >= b.x0 - 1 && f[i].c.x < b.x1) {
                    const qv_draw_cmd& c = f[i].c;
                    b = {std::fmax(b.x0, c.x), std::fmax(b.y0, c.y), std::fmin(b.x1, c.x + c.w),
                         std::fmin(b.y1, c.y + c.h)};
                    break;
                }
            return b;
        };
        size_t first;
        Box panel = panel_of(frame, &first);
        ASSERT_LT(first, frame.size()) << "no side panel drawn";
        ASSERT_FALSE(panel.empty()) << "the side panel has no room";
        const qv_a11y_tree* tree = ed->a11y_tree;
        // Every tool, where it is drawn, inside the tab.
        int32_t tools = find(ed, {QV_A11Y_TOOLBAR, "Ferramentas"});
        ASSERT_GE(tools, 0);
        int count = 0;
        for (int32_t n = qv_a11y_node(tree, tools)->first_child; n >= 0;
             n = qv_a11y_node(tree, n)->next_sibling, ++count) {
            const qv_a11y_node_rec* r = qv_a11y_node(tree, n);
            EXPECT_TRUE(holds(tab, box_of(*r)))
                << "\"" << r->name << "\" " << where(box_of(*r)) << " lies outside the tab";
        }
        EXPECT_EQ(count, 8);
        // The layer rows and buttons, each reached by the wheel over the panel.
        std::vector<Node> parts = {{QV_A11Y_BUTTON, "Nova camada raster"},
                                   {QV_A11Y_BUTTON, "Nova camada vetorial"}};
        int32_t layers = find(ed, {QV_A11Y_LIST, "Camadas"});
        ASSERT_GE(layers, 0);
        std::vector<std::string> names;
        for (int32_t n = qv_a11y_node(tree, layers)->first_child; n >= 0;
             n = qv_a11y_node(tree, n)->next_sibling)
            if (qv_a11y_node(tree, n)->role == QV_A11Y_ITEM)
                names.push_back(qv_a11y_node(tree, n)->name);
        ASSERT_FALSE(names.empty());
        for (const std::string& name : names) parts.push_back({QV_A11Y_ITEM, name.c_str()});
        const float wx = (panel.x0 + panel.x1) / 2, wy = panel.y1 - 12;
        for (const Node& part : parts) {
            SCOPED_TRACE(part.name);
            for (int i = 0; i < 30; ++i) wheel_at(s.h, size, wx, wy, 0, 1);  // to the top
            bool shown = false;
            for (int i = 0; i < 40 && !shown; ++i) {
                if (i) wheel_at(s.h, size, wx, wy, 0, -1);
                frame = draw(s.h, size);
                panel = panel_of(frame, &first);
                int32_t n = find(ed, part);
                shown = n >= 0 && holds(panel, box_of(*qv_a11y_node(ed->a11y_tree, n)));
                // A layer row lies in the layers' list too, off the buttons under it.
                int32_t list = find(ed, {QV_A11Y_LIST, "Camadas"});
                if (shown && part.role == QV_A11Y_ITEM)
                    shown = list >= 0 && holds(box_of(*qv_a11y_node(ed->a11y_tree, list)),
                                               box_of(*qv_a11y_node(ed->a11y_tree, n)));
                if (shown)
                    for (const std::string& fault : text_faults(frame, first, panel, true))
                        ADD_FAILURE() << fault;
            }
            EXPECT_TRUE(shown) << "never drawn inside the panel " << where(panel);
        }
    });
}
#endif

// The current colour shows beside the side panel at every size and every scroll of the
// panel: its disc is drawn where the tree puts "Cor atual", inside the clip it is drawn
// under, and nothing drawn after it (the file bar, the panel) covers it.
TEST_F(DialogsAndMenus, TheCurrentColourShowsAtEveryScrollOfTheSidePanel) {
    in_an_image_tab_at_each_size([&](Screen& s, ed_state* ed, const Size& size) {
        const ed_view_rect v = ed->view_rects[1];
        if (v.w < 320) return;  // a tab too narrow for the disc beside its file buttons
        for (int step = 0; step < 12; ++step) {
            SCOPED_TRACE("scrolled " + std::to_string(step));
            if (step) wheel_at(s.h, size, v.x + v.w - 105, v.y + v.h - 12, 0, -1);
            std::vector<Cmd> frame = draw(s.h, size);
            int32_t n = find(ed, {QV_A11Y_TEXT, "Cor atual"});
            ASSERT_GE(n, 0);
            float cx, cy;
            qv_a11y_center(ed->a11y_tree, n, &cx, &cy);
            size_t disc = frame.size();
            for (size_t i = 0; i < frame.size(); ++i)
                if (frame[i].c.kind == QV_DRAW_FILL_CIRCLE && frame[i].c.param == 13 &&
                    std::fabs(frame[i].c.x - cx) < 0.5f && std::fabs(frame[i].c.y - cy) < 0.5f)
                    disc = i;
            ASSERT_LT(disc, frame.size()) << "no disc drawn at \"Cor atual\"";
            Box drawn = ink(frame[disc]);
            EXPECT_TRUE(holds(drawn, {cx - 13, cy - 13, cx + 13, cy + 13}))
                << "the disc is clipped to " << where(drawn);
            for (size_t i = disc + 1; i < frame.size(); ++i)
                if (is_fill(frame[i]) && opaque(frame[i]) && meets(ink(frame[i]), drawn))
                    ADD_FAILURE() << "the disc lies under a fill " << where(ink(frame[i]));
        }
    });
}

#ifdef QV_IMAGE_MODULE
// What a node is and holds, to find it again in a later frame's tree.
struct Seen {
    uint32_t role = 0, states = 0;
    std::string name, value, within;
};

int32_t find_seen(const qv_a11y_tree* tree, const Seen& want) {
    int32_t scope =
        want.within.empty() ? 0 : qv_a11y_find(tree, -1, QV_A11Y_ITEM, want.within.c_str(), 0);
    return scope < 0 ? -1 : qv_a11y_find(tree, scope, want.role, want.name.c_str(), 0);
}

// Every control of the image tab's side panel, at every size of the panel tests and after
// each scroll step of the panel, and the tab's controls shown unavailable, acted on through
// ui_action: an answer of "Feito" comes with the effect the control is for, seen in the next
// tree (a swatch checked, a layer selected, its visibility turned, the file dialog of a new
// layer open), and nothing is drawn on the picture; a refusal says why ("desativado", "fora
// da tela") and changes nothing.
TEST_F(DialogsAndMenus, EveryControlOfTheImagePanelDoesWhatItsAnswerSays) {
    qvtest::scoped_env no_port("QUOVIX_MCP_PORT", "0");
    in_an_image_tab_at_each_size([&](Screen& s, ed_state* ed, const Size& size) {
        // The panel's scrolls, one wheel step apart, from its top until it moves no more.
        std::vector<float> scrolls;
        float last_top = 1e9f;
        for (int step = 0; step < 40; ++step) {
            ed->image_panel_scroll = 40.f * (float)step;
            draw(s.h, size);
            int32_t group = qv_a11y_find(ed->a11y_tree, -1, QV_A11Y_GROUP, "Cores", 0);
            ASSERT_GE(group, 0) << "no side panel";
            float top = qv_a11y_node(ed->a11y_tree, group)->y;
            if (top == last_top) break;
            last_top = top;
            scrolls.push_back(ed->image_panel_scroll);
        }
        for (size_t step = 0; step < scrolls.size(); ++step) {
            SCOPED_TRACE("scrolled " + std::to_string(step) + " steps");
            ed->image_panel_scroll = scrolls[step];
            draw(s.h, size);
            // The panel's controls (from its "Cores" group on) and the tab's unavailable ones,
            // each role and name once: the tools reach one control by them.
            std::vector<Seen> todo;
            const qv_a11y_tree* tree = ed->a11y_tree;
            int32_t group = qv_a11y_find(tree, -1, QV_A11Y_GROUP, "Cores", 0);
            int32_t last = qv_a11y_find(tree, -1, QV_A11Y_BUTTON, "Nova camada vetorial", 0);
            for (int32_t i = 1; i < qv_a11y_count(tree); ++i) {
                const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
                bool panel = i > group && i <= last && n->role != QV_A11Y_CANVAS;
                if (!n->actions || !(panel || (n->states & QV_A11Y_DISABLED))) continue;
                Seen seen{n->role, n->states, n->name, n->value, ""};
                const qv_a11y_node_rec* up = qv_a11y_node(tree, n->parent);
                if (n->role == QV_A11Y_CHECKBOX && up && up->role == QV_A11Y_ITEM)
                    seen.within = up->name;
                bool again = false;
                for (const Seen& t : todo)
                    again = again ||
                            (t.role == n->role && t.name == n->name && t.within == seen.within);
                if (!again) todo.push_back(seen);
            }
            ASSERT_FALSE(todo.empty());
            for (const Seen& n : todo) {
                SCOPED_TRACE(std::string(qv_a11y_role_name(n.role)) + " \"" + n.name + "\"" +
                             (n.within.empty() ? "" : " in \"" + n.within + "\""));
                ed->image_panel_scroll = scrolls[step];
                draw(s.h, size);
                const img_doc& doc = ed->tabs[ed->current_tab].image;
                int32_t undo = doc.undo_count, layers = doc.layer_count;
                std::string args = std::string(R"({"role": ")") + qv_a11y_role_name(n.role) +
                                   R"(", "name": )" + edmcp_test::json_quoted(n.name);
                if (!n.within.empty())
                    args += R"(, "within": )" + edmcp_test::json_quoted(n.within);
                std::string text;
                bool done = ui_act(s.h, size, args + "}", &text);
                tree = ed->a11y_tree;
                int32_t after = find_seen(tree, n);
                const qv_a11y_node_rec* a = after >= 0 ? qv_a11y_node(tree, after) : nullptr;
                bool dialog = modal_open(ed) >= 0;
                bool effect = false;
                if (n.role == QV_A11Y_OPTION)
                    effect = a && (a->states & QV_A11Y_CHECKED);
                else if (n.role == QV_A11Y_ITEM)
                    effect = a && (a->states & QV_A11Y_SELECTED);
                else if (n.role == QV_A11Y_CHECKBOX)
                    effect = a && (a->states & QV_A11Y_CHECKED) != (n.states & QV_A11Y_CHECKED);
                else if (n.name == "Nova camada raster" || n.name == "Nova camada vetorial")
                    effect = dialog;
                else if (n.name == "Excluir camada")
                    effect = doc.layer_count == layers - 1;
                if (n.states & QV_A11Y_DISABLED) {
                    EXPECT_FALSE(done) << text;
                    EXPECT_NE(text.find("desativado"), std::string::npos) << text;
                } else {
                    EXPECT_EQ(done, effect) << text;
                }
                EXPECT_EQ(doc.undo_count, undo) << "something was drawn on the picture: " << text;
                if (!done) {
                    EXPECT_FALSE(dialog) << text;
                    EXPECT_EQ(doc.layer_count, layers) << text;
                    if (!(n.states & QV_A11Y_DISABLED))
                        EXPECT_NE(text.find("fora da tela"), std::string::npos) << text;
                }
                if (dialog) {  // the new layer's file dialog goes as it came
                    edh::frame_input in;
                    in.win_w = size.w, in.win_h = size.h, in.x = in.y = -100;
                    in.key = 1;
                    edh::input_frame(s.h, in);
                    ASSERT_LT(modal_open(ed), 0);
                }
                ed->toast_count = 0;
            }
        }
        // A narrow tab's "Cores" button in the file bar, over the panel's column, closes the
        // panel and opens it again.
        for (int turn = 0; turn < 2 && find(ed, {QV_A11Y_BUTTON, "Cores"}) >= 0; ++turn) {
            uint8_t open = ed->image_panel;
            std::string text;
            EXPECT_TRUE(ui_act(s.h, size, R"({"role": "botão", "name": "Cores"})", &text)) << text;
            EXPECT_NE(ed->image_panel, open) << text;
        }
    });
}
#endif

#endif

// ------------------------------------------------------------------- least window size

bool overlap(const qv_a11y_node_rec& a, const qv_a11y_node_rec& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// At the least window size, and when a smaller one is asked for (the editor lays out for the
// least size then), the define-block dialog's colour swatches and buttons lie off its cards,
// and a press on "OK" where it is drawn makes the block instead of adding a label.
TEST(DefineBlockDialog, HoldsAtTheLeastWindowSize) {
    const Size sizes[] = {{"least", ED_LEAST_WINDOW_W, ED_LEAST_WINDOW_H},
                          {"400x300", 400, 300},
                          {"1280x300", 1280, 300},
                          {"300x800", 300, 800}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        Screen s;
        ASSERT_NE(s.h, nullptr);
        ed_state* ed = s.ed();
        draw(s.h, size);
        EXPECT_GE(ed->window_w, ED_LEAST_WINDOW_W);
        EXPECT_GE(ed->window_h, ED_LEAST_WINDOW_H);
        ASSERT_TRUE(press(s.h, size, {QV_A11Y_BUTTON, "Nova aba"}));
        ASSERT_TRUE(press(s.h, size, {QV_A11Y_MENU_ITEM, "Novo bloco"}));
        draw(s.h, size);
        const Node root = {QV_A11Y_DIALOG, "Criar um Bloco"};
        int32_t dialog = find(ed, root);
        ASSERT_GE(dialog, 0);
        const qv_a11y_tree* tree = ed->a11y_tree;
        std::vector<qv_a11y_node_rec> cards, others;
        for (int32_t i = dialog + 1; i < qv_a11y_count(tree); ++i) {
            const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
            if (!descends(tree, i, dialog)) continue;
            if (n->role == QV_A11Y_BUTTON && std::strncmp(n->name, "Adicionar ", 10) == 0)
                cards.push_back(*n);
            else if ((n->role == QV_A11Y_OPTION && std::strncmp(n->name, "Cor ", 4) == 0) ||
                     (n->role == QV_A11Y_BUTTON &&
                      (std::strcmp(n->name, "OK") == 0 || std::strcmp(n->name, "Cancelar") == 0)))
                others.push_back(*n);
        }
        ASSERT_EQ(cards.size(), 3u);
        ASSERT_EQ(others.size(), 10u);
        for (const qv_a11y_node_rec& c : cards)
            for (const qv_a11y_node_rec& o : others)
                EXPECT_FALSE(overlap(c, o)) << "\"" << o.name << "\" over \"" << c.name << "\"";
        int32_t users = ed->user_count;
        ASSERT_TRUE(press(s.h, size, {QV_A11Y_BUTTON, "OK"}));
        draw(s.h, size);
        EXPECT_LT(find(ed, root), 0) << "the dialog stays open";
        EXPECT_EQ(ed->user_count, users + 1) << "no block made";
        EXPECT_FALSE(ed->dlg.n_parts > 1 && ed->dlg.parts[1].kind == ED_PART_LABEL)
            << "a label added";
    }
}

// ---------------------------------------------------------------------------- monitors

// A variable with a long name still shows its value, whole, inside the output view.
TEST(VariableMonitors, ALongNameLeavesTheValueShown) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    const std::string long_name =
        "uma variável com um nome tão comprido que não cabe na vista de saída de jeito nenhum";
    qv_vars_declare_global(long_name.c_str(), qv_value_integer(424242));
    qv_vars_declare_global("n", qv_value_integer(7));
    int shown_views = 0;
    for (const Size& size : k_sizes) {
        std::vector<Cmd> frame = draw(s.h, size);
        const ed_view_rect& v = s.ed()->view_rects[3];
        if (!v.shown) continue;
        ++shown_views;
        bool value = false, seven = false, name = false;
        for (const Cmd& c : frame) {
            if (!is_text(c)) continue;
            if (std::strcmp(c.c.text, "424242") == 0) value = whole_within(c, v.x, v.x + v.w);
            if (std::strcmp(c.c.text, "7") == 0) seven = whole_within(c, v.x, v.x + v.w);
            if (shows_start_of(c.c.text, long_name) && std::strlen(c.c.text) > 3)
                name = whole_within(c, v.x, v.x + v.w);
        }
        EXPECT_TRUE(value) << size.name << ": the value is hidden";
        // Nothing of the view's own drawn over a monitor (its detach button).
        for (const std::string& fault :
             text_faults(frame, 0, {v.x, v.y, v.x + v.w, v.y + v.h}, true))
            ADD_FAILURE() << size.name << ": " << fault;
        EXPECT_TRUE(seven) << size.name;
        EXPECT_TRUE(name) << size.name << ": the name does not show its start";
    }
    EXPECT_GT(shown_views, 0);
}

// ----------------------------------------------------------------------------- palette

// Every category name in the rail lies inside the rail, shortened from its end.
TEST(Palette, CategoryNamesFitTheRail) {
    static const char* const libs[] = {"quovix-events", "quovix-control", "quovix-variables",
                                       "quovix-archive", "quovix-appearance"};
    edh::options opts;
    opts.libraries = libs;
    opts.library_count = 5;
    std::string why;
    edh::harness* h = edh::open(opts, &why);
    ASSERT_NE(h, nullptr) << why;
    ed_state* ed = edh::editor(h);
    for (const Size& size : k_sizes) {
        std::vector<Cmd> frame = draw(h, size);
        const ed_view_rect& v = ed->view_rects[0];
        if (!v.shown) continue;
        bool archive = false, events = false;
        for (const Cmd& c : frame) {
            if (!is_text(c) || c.clip[2] != 67 || c.clip[0] != v.x) continue;
            EXPECT_TRUE(whole_within(c, v.x, v.x + 67)) << size.name << ": " << c.c.text;
            if (shows_start_of(c.c.text, "Arquivos compactados") && std::strlen(c.c.text) > 3)
                archive = true;
            events = events || std::strcmp(c.c.text, "Eventos") == 0;
        }
        EXPECT_TRUE(archive) << size.name << ": the archive category shows its start";
        EXPECT_TRUE(events) << size.name << ": a name that fits is kept whole";
    }
    edh::close(h);
}

// A palette block is shown whole: in every category, each block's right end is drawn inside
// the flyout's box, at once or after the flyout is scrolled sideways (a sideways wheel over
// it), each block being reached by the wheel; every text of a block shown lies in the box.
TEST(Palette, EveryBlockEndsInsideTheFlyoutAfterScrollingSideways) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    ed_state* ed = s.ed();
    for (const Size& size : k_sizes) {
        SCOPED_TRACE(size.name);
        draw(s.h, size);
        const ed_view_rect& v = ed->view_rects[0];
        if (!v.shown) continue;
        int32_t rail = find(ed, {QV_A11Y_LIST, "Categorias"});
        ASSERT_GE(rail, 0);
        std::vector<std::string> cats;
        for (int32_t n = qv_a11y_node(ed->a11y_tree, rail)->first_child; n >= 0;
             n = qv_a11y_node(ed->a11y_tree, n)->next_sibling)
            cats.push_back(qv_a11y_node(ed->a11y_tree, n)->name);
        ASSERT_GT(cats.size(), 3u);
        for (const std::string& cat : cats) {
            SCOPED_TRACE(cat);
            // The rail scrolls under the wheel to a category it has no room for.
            bool pressed = false;
            for (int i = 0; i < 20 && !pressed; ++i) {
                draw(s.h, size);
                const qv_a11y_tree* tree = ed->a11y_tree;
                int32_t r = find(ed, {QV_A11Y_LIST, "Categorias"});
                int32_t n = find(ed, {QV_A11Y_ITEM, cat.c_str()});
                ASSERT_TRUE(r >= 0 && n >= 0);
                float x, y;
                qv_a11y_center(tree, n, &x, &y);
                const qv_a11y_node_rec* list = qv_a11y_node(tree, r);
                if (y > list->y && y < list->y + list->h && y < size.h) {
                    press_at(s.h, size, x, y);
                    pressed = true;
                } else {
                    wheel_at(s.h, size, v.x + 30, list->y + 40, 0, y > list->y ? -1 : 1);
                }
            }
            ASSERT_TRUE(pressed);
            // Down the flyout a notch at a time; each block shown whole top to bottom is
            // scrolled sideways until its end is in the box.
            std::vector<std::string> blocks, reached;
            float last_top = -1e9f;
            for (int notch = 0; notch < 200; ++notch) {
                if (notch) wheel_at(s.h, size, v.x + 67 + 20, v.y + v.h / 2, 0, -1, 12);
                draw(s.h, size);
                int32_t fly = find(ed, {QV_A11Y_GROUP, "Paleta"});
                ASSERT_GE(fly, 0);
                const qv_a11y_node_rec box_rec = *qv_a11y_node(ed->a11y_tree, fly);
                const Box box = {std::max(box_rec.x, 0.f), std::max(box_rec.y, 0.f),
                                 std::min(box_rec.x + box_rec.w, (float)size.w),
                                 std::min(box_rec.y + box_rec.h, (float)size.h)};
                float top = 1e9f;
                std::vector<int32_t> shown;
                for (int32_t n = qv_a11y_node(ed->a11y_tree, fly)->first_child; n >= 0;
                     n = qv_a11y_node(ed->a11y_tree, n)->next_sibling) {
                    const qv_a11y_node_rec* b = qv_a11y_node(ed->a11y_tree, n);
                    if (b->role != QV_A11Y_BLOCK) continue;
                    top = std::fmin(top, b->y);
                    if (notch == 0) blocks.push_back(b->name);
                    if (b->y >= box.y0 - 0.5f && b->y + b->h <= box.y1 + 0.5f) shown.push_back(n);
                }
                for (size_t k = 0; k < shown.size(); ++k) {
                    // (a sideways scroll leaves the tree's order of blocks)
                    int32_t n = shown[k];
                    std::string name = qv_a11y_node(ed->a11y_tree, n)->name;
                    if (std::find(reached.begin(), reached.end(), name) != reached.end()) continue;
                    float y0 = qv_a11y_node(ed->a11y_tree, n)->y;
                    float y1 = y0 + qv_a11y_node(ed->a11y_tree, n)->h;
                    std::vector<Cmd> frame = draw(s.h, size);
                    bool whole = false;
                    int turns = 0;
                    for (; turns < 30 && !whole; ++turns) {
                        const qv_a11y_node_rec* b = qv_a11y_node(ed->a11y_tree, n);
                        whole = b->x + b->w <= box.x1 + 0.5f;
                        if (whole) {
                            // As drawn, no text of it is cut by the flyout's right edge and
                            // its last one (its last input) shows whole.
                            const Cmd* last = nullptr;
                            for (const Cmd& d : frame) {
                                if (!is_text(d) || d.c.y <= y0 || d.c.y >= y1 || d.c.x >= box.x1 ||
                                    d.c.x + width_of(d) <= box.x0)
                                    continue;
                                float l, r;
                                seen(d, &l, &r);
                                EXPECT_TRUE(r >= d.c.x + width_of(d) - 0.01f && r <= box.x1 + 0.5f)
                                    << "\"" << d.c.text << "\" of \"" << name
                                    << "\" is cut by the flyout's edge " << where(box);
                                if (!last || d.c.x > last->c.x) last = &d;
                            }
                            ASSERT_NE(last, nullptr) << name;
                            EXPECT_TRUE(whole_within(*last, box.x0, box.x1))
                                << "\"" << last->c.text << "\" of \"" << name << "\" "
                                << where(box);
                            break;
                        }
                        wheel_at(s.h, size, (box.x0 + box.x1) / 2, (y0 + y1) / 2, -1, 0, 0);
                        frame = draw(s.h, size);
                    }
                    EXPECT_TRUE(whole)
                        << "\"" << name << "\" never ends inside the flyout " << where(box);
                    reached.push_back(name);
                    // Back to the flyout's left edge, as the next block is read from there.
                    for (int i = 0; i < turns; ++i)
                        wheel_at(s.h, size, (box.x0 + box.x1) / 2, (y0 + y1) / 2, 1, 0, 0);
                }
                if (std::fabs(top - last_top) < 0.5f) break;  // the flyout's end
                last_top = top;
            }
            for (const std::string& b : blocks)
                EXPECT_NE(std::find(reached.begin(), reached.end(), b), reached.end())
                    << "\"" << b << "\" is never shown whole top to bottom";
        }
        // Back to the first category for the next size.
        draw(s.h, size);
    }
}

// "Criar um Bloco" is a button with its icon, centred in its entry of the flyout.
TEST(Palette, TheMakeABlockButtonHasItsIconAndSitsInTheMiddleOfItsEntry) {
    Screen s;
    ASSERT_NE(s.h, nullptr);
    draw(s.h, k_sizes[0]);
    ed_state* ed = s.ed();
    int32_t entry = -1;
    for (int32_t i = 0; i < ed->fly_count; ++i)
        if (ed->fly_entries[i].kind == 1) entry = i;
    ASSERT_GE(entry, 0);
    ed->reduce_motion = 1;
    ed->fly_scroll = ed->fly_entries[entry].y - 40;
    ed->anims[2].active = 0;
    qv_block* scene = edh::scene(s.h);
    qv_renderable* list = nullptr;
    ASSERT_TRUE(scene->type->on_draw(scene, edh::runtime(s.h), &list));
    const ed_view_rect& v = ed->view_rects[0];
    const ed_fly_entry& e = ed->fly_entries[entry];
    float entry_top = v.y + 40 - ed->fly_scroll + e.y;
    const qv_draw_cmd* button = nullptr;
    bool icon = false, label = false;
    for (uint32_t i = 0; i < list->count; ++i) {
        const qv_draw_cmd& c = list->cmds[i];
        if (c.kind == QV_DRAW_FILL_RRECT && c.w == 150 && c.h == 32 && !button) button = &c;
        if (!button || c.kind != QV_DRAW_TEXT) continue;
        bool inside = c.x >= button->x && c.x < button->x + button->w && c.y > button->y &&
                      c.y <= button->y + button->h + 4;
        if (std::strcmp(c.text, "\xEE\x85\x85") == 0 && c.param >= 2) icon = icon || inside;
        if (std::strcmp(c.text, "Criar um Bloco") == 0) label = label || inside;
    }
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(icon) << "the button's icon";
    EXPECT_TRUE(label);
    EXPECT_NEAR(button->y + 16, entry_top + e.h / 2, 0.5f) << "the button sits in the middle";
    qv_renderable_release(list);
}

// ------------------------------------------------------------------ where actions land

// The sizes of the panel tests, and a 2560 x 1440 screen at scale 1.5.
std::vector<Size> action_sizes() {
    std::vector<Size> sizes(std::begin(k_sizes), std::end(k_sizes));
    sizes.push_back({"2560x1440 scale 1.5", 1707, 960});
    return sizes;
}

// An editor with every library the program carries linked in, in the program's order: its
// rail holds the program's categories. The scripts area holds stacks, one under the tab bar.
struct EveryLibrary {
    qvtest::scoped_env no_port{"QUOVIX_MCP_PORT", "0"};
    std::vector<const char*> names;
    edh::harness* h = nullptr;
    ed_state* ed() { return edh::editor(h); }
    EveryLibrary() {
        for (const qv::linked_library& l : qv::k_builtin_libraries)
            if (l.get) names.push_back(l.name);
        edh::options o;
        o.libraries = names.data();
        o.library_count = (int)names.size();
        std::string why;
        h = edh::open(o, &why);
        EXPECT_NE(h, nullptr) << why;
        const char* stacks = R"({"clear": true, "stacks": [
            {"x": 30, "y": -14, "blocks": [{"type": "IO.Print", "inputs": ["sob a barra", ""]}]},
            {"x": 60, "y": 60, "blocks": [{"type": "IO.Print", "inputs": ["um", ""]},
                {"type": "Control.Repeat", "mouths": [[{"type": "IO.Print",
                 "inputs": ["dentro", ""]}]]}]}]})";
        if (h) EXPECT_GE(edh::build(h, stacks, &why), 1) << why;
    }
    ~EveryLibrary() { edh::close(h); }
};

// Whether node j of the tree is drawn over node i's action point and takes a press there:
// published after it (the tree is published in drawing order) and outside it, a control or a
// layer (a view, a dialog, a menu, a notice, a tip); or a control inside it (a plugged block,
// a field; not a panel or a list it holds).
bool drawn_over(const qv_a11y_tree* tree, int32_t i, int32_t j) {
    const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
    const qv_a11y_node_rec* c = qv_a11y_node(tree, j);
    const uint32_t off = 1024,
                   pressed = QV_A11Y_ACTIVATE | QV_A11Y_MENU_ACTION | QV_A11Y_EDIT | QV_A11Y_DRAG;
    if (j <= i || (c->states & off) || c->w <= 0 || c->h <= 0) return false;
    if (n->px < c->x || n->px >= c->x + c->w || n->py < c->y || n->py >= c->y + c->h) return false;
    if (!descends(tree, j, i))
        return (c->actions & pressed) || c->role == QV_A11Y_AREA || c->role == QV_A11Y_DIALOG ||
               c->role == QV_A11Y_MENU || c->role == QV_A11Y_ALERT || c->role == QV_A11Y_TOOLTIP;
    static const uint32_t holders[] = {QV_A11Y_AREA,     QV_A11Y_TOOLBAR, QV_A11Y_LIST,
                                       QV_A11Y_TAB_LIST, QV_A11Y_PANEL,   QV_A11Y_GROUP,
                                       QV_A11Y_DIALOG,   QV_A11Y_MENU};
    for (uint32_t role : holders)
        if (c->role == role) return false;
    return (n->actions & pressed) && (c->actions & pressed);
}

// At every size, as the editor opens and with the palette and the scripts area scrolled so
// that blocks and categories lie half under the bars and the "Adicionar extensão" button:
// each node the tree shows has its action point inside its own box, under no node drawn
// over it, so that a press there lands on it.
TEST(ActionPoints, EachLiesOnItsOwnNodeWhereItShows) {
    EveryLibrary e;
    ASSERT_NE(e.h, nullptr);
    ed_state* ed = e.ed();
    for (const Size& size : action_sizes())
        for (int scrolled = 0; scrolled < 2; ++scrolled) {
            SCOPED_TRACE(std::string(size.name) + (scrolled ? ", scrolled" : ""));
            ed->fly_scroll = scrolled ? 157 : 0;
            ed->fly_scroll_x = scrolled ? 30 : 0;
            ed->cat_scroll = scrolled ? 21 : 0;
            cur_tab(ed)->scroll_y = scrolled ? 25 : 0;
            draw(e.h, size);
            const qv_a11y_tree* tree = ed->a11y_tree;
            int faults = 0, shown = 0;
            for (int32_t i = 1; i < qv_a11y_count(tree) && faults < 12; ++i) {
                const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
                if (!n->actions || (n->states & (1024 | QV_A11Y_DISABLED))) continue;
                ++shown;
                char path[512];
                qv_a11y_path(tree, i, path, sizeof path);
                if (n->px < n->x || n->px > n->x + n->w || n->py < n->y || n->py > n->y + n->h) {
                    ++faults;
                    ADD_FAILURE() << path << ": its point (" << n->px << ", " << n->py
                                  << ") lies outside its box";
                    continue;
                }
                for (int32_t j = i + 1; j < qv_a11y_count(tree); ++j)
                    if (drawn_over(tree, i, j)) {
                        const qv_a11y_node_rec* c = qv_a11y_node(tree, j);
                        ++faults;
                        ADD_FAILURE() << path << ": its point (" << n->px << ", " << n->py
                                      << ") lies under " << qv_a11y_role_name(c->role) << " \""
                                      << c->name << "\" (actions " << n->actions << ")";
                        break;
                    }
            }
            EXPECT_GT(shown, 20);
        }
}

// ui_action on each category of the rail, at every size: the answer is "Feito", the category
// is the one selected, and nothing opened (the "Adicionar extensão" button below the rail is
// not pressed in its stead).
TEST(Palette, ActingOnEachCategorySelectsItAndOpensNothing) {
    EveryLibrary e;
    ASSERT_NE(e.h, nullptr);
    ed_state* ed = e.ed();
    int acted = 0;
    for (const Size& size : action_sizes()) {
        SCOPED_TRACE(size.name);
        draw(e.h, size);
        std::vector<std::string> names;
        const qv_a11y_tree* shown = ed->a11y_tree;
        int32_t list = qv_a11y_find(shown, -1, QV_A11Y_LIST, "Categorias", 0);
        for (int32_t k = list < 0 ? -1 : qv_a11y_node(shown, list)->first_child; k >= 0;
             k = qv_a11y_node(shown, k)->next_sibling)
            names.push_back(qv_a11y_node(shown, k)->name);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            std::string text;
            bool done = ui_act(e.h, size,
                               R"({"role": "item", "within": "Categorias", "name": )" +
                                   edmcp_test::json_quoted(name) + "}",
                               &text);
            EXPECT_TRUE(done) << text;
            const qv_a11y_tree* tree = ed->a11y_tree;
            int32_t rail = qv_a11y_find(tree, -1, QV_A11Y_LIST, "Categorias", 0);
            int32_t item = qv_a11y_find(tree, rail, QV_A11Y_ITEM, name.c_str(), 0);
            ASSERT_GE(item, 0);
            EXPECT_TRUE(qv_a11y_node(tree, item)->states & QV_A11Y_SELECTED) << text;
            EXPECT_LT(modal_open(ed), 0) << text;
            EXPECT_FALSE(ed->menu_open) << text;
            if (modal_open(ed) >= 0 || ed->menu_open) {  // closed for the next
                edh::frame_input in;
                in.win_w = size.w, in.win_h = size.h, in.x = in.y = -100;
                in.key = 1;
                edh::input_frame(e.h, in);
            }
            ++acted;
        }
    }
    EXPECT_GT(acted, 40);
}

// A palette block half under the rail (the flyout scrolled sideways), dragged by ui_action
// onto the scripts area at each size where the flyout scrolls so: the press takes the block
// where it shows, and a copy of it lands in the tab (a press at its usual point would take the
// rail's category instead).
TEST(ActionPoints, APaletteBlockHalfUnderTheRailIsTakenWhereItShows) {
    EveryLibrary e;
    ASSERT_NE(e.h, nullptr);
    ed_state* ed = e.ed();
    auto forevers = [&] {
        const ed_pool& pool = cur_tab(ed)->pool;
        int n = 0;
        for (int32_t i = 0; i < pool.count; ++i)
            n += pool.blocks[i].used &&
                 std::strcmp(pool.blocks[i].type_name, "Control.Forever") == 0;
        return n;
    };
    int tried = 0;
    for (const Size& size : action_sizes()) {
        SCOPED_TRACE(size.name);
        ed->fly_scroll = 0;
        draw(e.h, size);
        if (!ed->view_rects[0].shown || !ed->view_rects[1].shown) continue;
        ed->fly_scroll_x = 30;
        draw(e.h, size);
        const qv_a11y_tree* tree = ed->a11y_tree;
        int32_t block = qv_a11y_find(tree, -1, QV_A11Y_BLOCK, "sempre", 0);
        ASSERT_GE(block, 0);
        const qv_a11y_node_rec* b = qv_a11y_node(tree, block);
        // (a flyout as wide as its blocks does not scroll sideways)
        if (b->x >= ed->view_rects[0].x + 68) continue;
        int before = forevers();
        std::string text;
        EXPECT_TRUE(ui_act(e.h, size,
                           R"({"role": "bloco", "name": "sempre", "action": "drop",
                               "target_role": "área", "target_name": "Scripts"})",
                           &text))
            << text;
        EXPECT_EQ(forevers(), before + 1) << text;
        EXPECT_LT(modal_open(ed), 0) << text;
        ++tried;
    }
    EXPECT_GT(tried, 0);
}

// A block hidden wholly under the result bubble of the block below it, a notice that scrolls
// with them: ui_action does not press where the user sees only the bubble, nor say "Feito";
// its refusal names what lies over the block, and nothing runs.
TEST(ActionPoints, ABlockWhollyUnderANoticeIsRefusedSayingWhatCoversIt) {
    qvtest::scoped_env no_port("QUOVIX_MCP_PORT", "0");
    Screen s;
    ASSERT_NE(s.h, nullptr);
    s.build(R"([{"x": 200, "y": 240, "blocks": [{"type": "Operators.Random", "id": "r"}]},
                {"x": 216, "y": 200, "blocks": [{"type": "Number.Pi", "id": "pi"}]}])");
    ed_state* ed = s.ed();
    const Size size = {"1280x800", 1280, 800};
    ed->bubble_block = edh::block(s.h, "r");
    std::strcpy(ed->bubble_type, "número");
    std::strcpy(ed->bubble_value, "0.318309886183790671537767526745028724068919291480912897");
    draw(s.h, size);
    const qv_a11y_tree* tree = ed->a11y_tree;
    int32_t bubble = qv_a11y_find(tree, -1, QV_A11Y_ALERT, "Resultado", 0);
    ASSERT_GE(bubble, 0);
    const qv_a11y_node_rec* c = qv_a11y_node(tree, bubble);
    const ed_block& pi = s.blk("pi");
    int32_t node = -1;
    for (int32_t i = 1; i < qv_a11y_count(tree) && node < 0; ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
        if (n->role == QV_A11Y_BLOCK && n->w == pi.w && n->h == pi.h) node = i;
    }
    ASSERT_GE(node, 0);
    const qv_a11y_node_rec* n = qv_a11y_node(tree, node);
    ASSERT_TRUE(n->x >= c->x && n->y >= c->y && n->x + n->w <= c->x + c->w &&
                n->y + n->h <= c->y + c->h)
        << "the block lies wholly under the bubble";
    std::string name = n->name, text;
    EXPECT_FALSE(ui_act(s.h, size,
                        R"({"role": "bloco", "name": )" + edmcp_test::json_quoted(name) + "}",
                        &text));
    EXPECT_EQ(text, "\"" + name +
                        "\" está sob o aviso \"Resultado\" e não pôde ser trazido à vista; "
                        "nada foi feito");
    EXPECT_EQ(ed->bubble_block, edh::block(s.h, "r")) << "the hidden block ran";
}

}  // namespace
