// An image tab worked by hand on the drawn frame: strokes begun in the margin around the
// picture, and the names a picture takes when it is saved through the file dialog.
#include <functional>
#include <limits>

#include "journey.h"

namespace {

using journey::Learner;

// A new image tab from the new-tab menu, as a learner makes one.
void new_image_tab(Learner& l) {
    l.play({{"aperta", "Nova aba"}, {"item", "Edição de Imagem"}});
    l.settle(2);
    ASSERT_EQ(l.ed()->tabs[l.ed()->current_tab].cls, ED_TAB_IMAGE);
}

img_doc& doc(Learner& l) { return l.ed()->tabs[l.ed()->current_tab].image; }

// The picture as the frame shows it: the "Folha" canvas's box and the size its value says.
struct sheet {
    float x = 0, y = 0, zoom = 0;
    int w = 0, h = 0;
};
sheet sheet_of(Learner& l) {
    const qv_a11y_node_rec& r = l.rec(l.find(QV_A11Y_CANVAS, "Folha"));
    sheet s;
    EXPECT_EQ(std::sscanf(r.value, "%d x %d", &s.w, &s.h), 2) << r.value;
    s.x = r.x, s.y = r.y, s.zoom = s.w > 0 ? r.w / (float)s.w : 0;
    return s;
}

// The window point over the centre of canvas pixel (px, py), which may lie off the picture.
void at(const sheet& s, float px, float py, float* x, float* y) {
    *x = s.x + (px + 0.5f) * s.zoom;
    *y = s.y + (py + 0.5f) * s.zoom;
}

void choose_tool(Learner& l, const char* name) {
    l.press_node(l.find(QV_A11Y_OPTION, name, l.find(QV_A11Y_TOOLBAR, "Ferramentas")));
}

// The current layer's pixels, RGBA, row by row.
std::vector<uint32_t> pixels(Learner& l) {
    const img_doc& d = doc(l);
    std::vector<uint32_t> out;
    const qv_image* image = d.layers[d.current].image;
    if (!image) return out;
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) {
            uint8_t r = 0, g = 0, b = 0, a = 0;
            qv_image_get_pixel(image, x, y, &r, &g, &b, &a);
            out.push_back((uint32_t)r << 24 | (uint32_t)g << 16 | (uint32_t)b << 8 | a);
        }
    return out;
}

float to_segment(float x, float y, float x0, float y0, float x1, float y1) {
    float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.f, 1.f) : 0;
    return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy));
}

// A gesture of one tool from canvas pixel (x0, y0), off the picture, to (x1, y1) on it, and
// what it covers: `dist` the distance from a pixel to the mark the tool makes over the
// whole plane (the picture and its margin), `slack` how far from that mark a painted pixel
// may lie (a stroke is three pixels wide, and the pointer's steps fall on whole pixels).
// Only pixels of the picture may change, and only near the mark; the mark's part over the
// picture is painted.
struct gesture {
    const char* name;
    const char* tool;
    float x0, y0, x1, y1;
    std::function<float(float, float)> dist;
    float slack;
};

TEST(ImageTab, StrokesBegunInTheMarginPaintOnlyTheirPartOverThePicture) {
    Learner l;
    new_image_tab(l);
    if (::testing::Test::HasFatalFailure()) return;
    // Zoomed out, the picture has a margin around it in the canvas area.
    sheet s = sheet_of(l);
    for (int i = 0; i < 3; ++i) l.wheel(s.x + s.w * s.zoom / 2, s.y + s.h * s.zoom / 2, -1);
    s = sheet_of(l);
    ASSERT_LT(s.zoom, 0.7f);
    ASSERT_GT(s.y - l.ed()->view_rects[1].y - 74, 50 * s.zoom) << "no margin above";
    ASSERT_GT(s.x - l.ed()->view_rects[1].x - 54, 50 * s.zoom) << "no margin at the left";

    auto segment = [](float x0, float y0, float x1, float y1) {
        return [=](float x, float y) { return to_segment(x, y, x0, y0, x1, y1); };
    };
    auto outline = [](float x0, float y0, float x1, float y1) {
        return [=](float x, float y) {
            return std::min({to_segment(x, y, x0, y0, x1, y0), to_segment(x, y, x0, y1, x1, y1),
                             to_segment(x, y, x0, y0, x0, y1), to_segment(x, y, x1, y0, x1, y1)});
        };
    };
    const float none = std::numeric_limits<float>::infinity();
    const std::vector<gesture> rows = {
        {"brush from above", "pincel", 10, -30, 70, 30, segment(10, -30, 70, 30), 3},
        {"brush from the left", "pincel", -30, 10, 30, 70, segment(-30, 10, 30, 70), 3},
        {"eraser from above the corner", "borracha", -25, -40, 35, 20, segment(-25, -40, 35, 20),
         3},
        {"line from above", "linha", 12, -40, 52, 40, segment(12, -40, 52, 40), 3},
        {"rectangle across the top edge", "retangulo", 10, -30, 70, 30, outline(10, -30, 70, 30),
         3},
        // centre (0, 40), radius 30: the right half lies over the picture
        {"ellipse across the left edge", "elipse", -30, 10, 30, 70,
         [](float x, float y) { return std::fabs(std::hypot(x, y - 40) - 30); }, 3},
        {"fill pressed above the picture", "preencher", 20, -20, 20, -20,
         [=](float, float) { return none; }, 0},
        // the rectangle's part over the picture is lifted off the layer
        {"selection from above", "selecionar", 10, -30, 70, 30,
         [](float x, float y) {
             return std::hypot(std::max({10 - x, x - 70, 0.f}), std::max({-30 - y, y - 30, 0.f}));
         },
         0},
    };
    const std::vector<uint32_t> white(pixels(l).size(), 0xFFFFFFFFu);
    ASSERT_EQ(pixels(l), white) << "a new picture is white";
    for (const gesture& g : rows) {
        SCOPED_TRACE(g.name);
        choose_tool(l, g.tool);
        float x0, y0, x1, y1;
        at(s, g.x0, g.y0, &x0, &y0);
        at(s, g.x1, g.y1, &x1, &y1);
        if (g.x0 == g.x1 && g.y0 == g.y1)
            l.click(x0, y0);
        else
            l.drag(x0, y0, x1, y1);
        ASSERT_EQ(doc(l).canvas_w, s.w) << "the picture kept its size";
        ASSERT_EQ(doc(l).canvas_h, s.h);
        std::vector<uint32_t> got = pixels(l);
        ASSERT_EQ(got.size(), white.size());
        int stray = 0, first_x = -1, first_y = -1, painted = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                if (got[(size_t)y * s.w + x] == 0xFFFFFFFFu) continue;
                ++painted;
                if (g.dist((float)x, (float)y) <= g.slack) continue;
                if (stray++ == 0) first_x = x, first_y = y;
            }
        EXPECT_EQ(stray, 0) << stray << " pixels painted off the gesture's mark, the first at ("
                            << first_x << ", " << first_y << ")";
        // The mark's part over the picture: every point of it a pixel away from the edges
        // has a painted pixel next to it.
        int missed = 0, over = 0;
        for (int y = 1; y + 1 < s.h && y < 120; ++y)
            for (int x = 1; x + 1 < s.w && x < 120; ++x) {
                if (g.dist((float)x, (float)y) > 0.5f) continue;
                ++over;
                bool near = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        near = near || got[(size_t)(y + dy) * s.w + (x + dx)] != 0xFFFFFFFFu;
                missed += !near;
            }
        EXPECT_EQ(missed, 0) << "of " << over << " points of the mark over the picture";
        if (g.slack > 0) {
            EXPECT_GT(painted, 20);
        }
        l.button("Desfazer");
        ASSERT_EQ(pixels(l), white) << "undone";
    }
}

// The drawn title of the current tab: the text the frame draws inside the tab's own box.
std::string drawn_tab_title(Learner& l) {
    edh::frame(l.h);
    int32_t tabs = l.find(QV_A11Y_TAB_LIST, "Abas");
    int32_t tab = -1;
    for (int32_t c = l.rec(tabs).first_child; c >= 0; c = l.rec(c).next_sibling)
        if (l.rec(c).role == QV_A11Y_TAB && (l.rec(c).states & QV_A11Y_SELECTED)) tab = c;
    if (tab < 0) return "(no current tab)";
    const qv_a11y_node_rec box = l.rec(tab);
    std::string list = edh::draw_list(l.h), found;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        std::string line = list.substr(at, end - at);
        at = end == std::string::npos ? list.size() : end + 1;
        unsigned kind = 0;
        float x, y, w, h;
        int used = 0;
        if (std::sscanf(line.c_str(), "%u %f %f %f %f %n", &kind, &x, &y, &w, &h, &used) < 5 ||
            kind != QV_DRAW_TEXT || !used)
            continue;
        std::string text = line.substr((size_t)used);
        // the tab's icon and its close button are glyphs of the private-use area
        bool icon = text.size() == 3 && (unsigned char)text[0] == 0xEE;
        if (!icon && x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h)
            found += (found.empty() ? "" : "|"), found += text;
    }
    return found;
}

// Whether a title drawn in a tab shows `name`: whole, or cut in its middle ("desen….png")
// where the tab is too narrow for it.
::testing::AssertionResult shows(const std::string& drawn, const std::string& name) {
    size_t cut = drawn.find("…");
    if (drawn == name) return ::testing::AssertionSuccess();
    if (cut != std::string::npos && cut > 0 && cut + 3 < drawn.size()) {
        std::string head = drawn.substr(0, cut), tail = drawn.substr(cut + 3);
        if (name.size() > head.size() + tail.size() && name.rfind(head, 0) == 0 &&
            name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the tab shows \"" << drawn << "\", not " << name;
}

// The layers as the panel lists them, bottom first, "|" between names.
std::string layer_names(Learner& l) {
    int32_t list = l.find(QV_A11Y_LIST, "Camadas");
    std::string names;
    for (int32_t c = l.rec(list).first_child; c >= 0; c = l.rec(c).next_sibling)
        if (l.rec(c).role == QV_A11Y_ITEM)
            names += (names.empty() ? "" : "|"), names += l.rec(c).name;
    return names;
}

// A button of the image tab that asks for a path, the dialog's proposed name erased and the
// whole path typed; the name the dialog proposed.
std::string through_dialog(Learner& l, const char* button, const std::string& path) {
    std::string proposed;
    [&] {
        // "Salvar" and "Abrir" of the tab's file bar, not the header's
        int32_t b = l.find(QV_A11Y_BUTTON, button, l.find(QV_A11Y_TOOLBAR, "Arquivo"));
        if (b < 0) b = l.find(QV_A11Y_BUTTON, button, l.find(QV_A11Y_LIST, "Camadas"));
        if (b < 0) b = l.find(QV_A11Y_BUTTON, button);
        ASSERT_GE(b, 0) << "no button " << button;
        l.press_node(b);
        l.settle(2);
        ASSERT_TRUE(l.ed()->files.open) << button << " did not open the file dialog";
        proposed = l.ed()->files.name;
        int32_t name = l.find(QV_A11Y_TEXT_FIELD, "Nome");
        if (name >= 0) l.press_node(name);
        // The base selected goes first, then what follows the caret.
        for (int i = 0; i < 300 && l.ed()->files.name[0]; ++i) {
            l.key(QV_KEY_BACKSPACE);
            l.key(QV_KEY_DELETE);
        }
        l.type(path.c_str());
        l.key(QV_KEY_ENTER);
        l.settle(2);
        if (l.ed()->files.open && l.ed()->files.confirm) l.key(QV_KEY_ENTER);
        EXPECT_FALSE(l.ed()->files.open) << "the file dialog stayed: " << l.ed()->files.message;
        EXPECT_TRUE(l.ed()->status_ok) << l.ed()->status;
    }();
    return proposed;
}

// Saved through the image tab's "Salvar" and the file dialog, a picture takes the name of
// the file it now shows, as opening that file names it: a new picture's first save, a save
// under another name, and with a second layer added from another file.
TEST(ImageTab, ASavedPictureTakesTheNameOfItsFile) {
    Learner l;
    new_image_tab(l);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(shows(drawn_tab_title(l), "Imagem"));
    EXPECT_EQ(layer_names(l), "Fundo");
    sheet s = sheet_of(l);
    float x0, y0, x1, y1;
    at(s, 20, 20, &x0, &y0);
    at(s, 60, 40, &x1, &y1);
    l.drag(x0, y0, x1, y1);

    struct saving {
        const char* file;
        const char* proposed;  // by the dialog
        const char* layers;    // after the save
    };
    const std::vector<saving> saves = {
        {"foto.png", "saida.png", "foto.png"},       // the first save of a new picture
        {"desenho.png", "foto.png", "desenho.png"},  // "Salvar" under another name
    };
    for (const saving& step : saves) {
        SCOPED_TRACE(step.file);
        std::string path = l.dir + "/" + step.file;
        std::string proposed = through_dialog(l, "Salvar", path);
        EXPECT_NE(proposed.find(step.proposed), std::string::npos) << proposed;
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0) << "written";
        EXPECT_TRUE(shows(drawn_tab_title(l), step.file));
        EXPECT_EQ(layer_names(l), step.layers);
        EXPECT_STREQ(l.rec(l.find(QV_A11Y_TEXT, "Arquivo")).value, path.c_str());
    }

    // A layer added from another file keeps that file's name; the one standing for the
    // picture's file follows it to the next.
    through_dialog(l, "Nova camada raster", l.dir + "/foto.png");
    EXPECT_EQ(layer_names(l), "desenho.png|foto.png");
    through_dialog(l, "Salvar", l.dir + "/final.png");
    EXPECT_TRUE(shows(drawn_tab_title(l), "final.png"));
    EXPECT_EQ(layer_names(l), "final.png|foto.png");

    // Opened again, the file gives the names its save gave.
    through_dialog(l, "Abrir", l.dir + "/final.png");
    EXPECT_TRUE(shows(drawn_tab_title(l), "final.png"));
    EXPECT_EQ(layer_names(l), "final.png");
}

}  // namespace
