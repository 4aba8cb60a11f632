// Buttons of the dialogs and the header: the label's line sits on the same middle as the
// icon beside it, so the text is not pushed below the face.
#include <cmath>
#include <cstring>

#include "input_fixture.h"
#include "ui/ui.h"

namespace {

struct List {
    qv_renderable* list = qv_renderable_acquire();
    ~List() { qv_renderable_release(list); }
};

// The text command drawing exactly this text, or null.
const qv_draw_cmd* text_cmd(const qv_renderable* list, const char* text) {
    for (uint32_t i = 0; i < list->count; ++i)
        if (list->cmds[i].kind == QV_DRAW_TEXT && std::strcmp(list->cmds[i].text, text) == 0)
            return &list->cmds[i];
    return nullptr;
}

}  // namespace

// The widgets put a text's baseline 0.36 of its size below the y they are given: a label
// centred on a button of height h at y has its baseline at y + h / 2 + 0.36 * 14.
TEST(ButtonDrawing, LabelsAreCentredOnTheButtonFace) {
    Input in;
    struct Case {
        int32_t style;
        uint32_t icon;
        float y, h;
    } cases[] = {{0, 0, 100, 36}, {2, 0xE14D, 40, 40}, {3, 0xE161, 300, 32}};
    for (const Case& c : cases) {
        List l;
        m3_button(l.list, c.style, "Salvar", c.icon, false, 50, c.y, 120, c.h, COL_MENU,
                  COL_MENU);
        const qv_draw_cmd* t = text_cmd(l.list, "Salvar");
        ASSERT_NE(t, nullptr) << "style " << c.style;
        EXPECT_NEAR(t->y, c.y + c.h / 2 + 0.36f * 14, 0.01f) << "style " << c.style;
    }
}

// A header chip draws its icon and label on one middle line.
TEST(ButtonDrawing, HeaderLabelsShareTheIconsMiddle) {
    Input in;
    in.move(0, 0);
    List l;
    menu_chip(l.list, "Palco", false, 400, 90);
    const qv_draw_cmd* label = text_cmd(l.list, "Palco");
    ASSERT_NE(label, nullptr);
    const char glyph[] = "\xEF\x87\x8F";  // U+F1CF, the chip's icon
    const qv_draw_cmd* icon = text_cmd(l.list, glyph);
    ASSERT_NE(icon, nullptr);
    // An icon's baseline is half its size below its middle, a label's 0.36 of its size.
    float icon_mid = icon->y - icon->size / 2, label_mid = label->y - 0.36f * label->size;
    EXPECT_NEAR(icon_mid, label_mid, 0.5f);
}
