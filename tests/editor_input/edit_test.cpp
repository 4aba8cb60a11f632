// The inline text editor on UTF-8 text, editing a block input while its pool moves, and the
// block-definition dialog refusing a name that another user block has.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "dialogs/define.h"
#include "input/input.h"
#include "input_fixture.h"
#include "textedit/textedit.h"
#include "user/user.h"

namespace {

constexpr int KEY_BACKSPACE = 3, KEY_LEFT = 7, KEY_RIGHT = 8, KEY_HOME = 11, KEY_END = 12;

}  // namespace

TEST(TextEdit, InsertNeverCutsACharacter) {
    Input in;
    ed_state* ed = in.ed();
    struct {
        int filled;  // bytes already in a 64-byte field
        const char* typed;
        const char* tail;  // what the field ends with afterwards
        int length;
    } cases[] = {
        {62, "a", "xa", 63},  // one byte of room takes one byte
        {62, "ç", "xx", 62},  // a two-byte character does not fit: refused whole
        {61, "çã", "ç", 63},  // the second character is dropped, not cut
        {60, "a€", "xa", 61}, {63, "a", "xx", 63},  // full
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.typed);
        char field[64];
        std::memset(field, 'x', (size_t)c.filled);
        field[c.filled] = 0;
        ed->te.buffer = nullptr;
        te_insert(ed, field, sizeof field, c.typed, false);
        EXPECT_EQ((int)std::strlen(field), c.length);
        std::string s = field;
        EXPECT_EQ(s.substr(s.size() - std::strlen(c.tail)), c.tail);
    }
}

TEST(TextEdit, LineBreaksAndCharacterSteps) {
    Input in;
    ed_state* ed = in.ed();
    char one[64] = "", many[512] = "";
    te_insert(ed, one, sizeof one, "ola\r\nmundo", false);
    EXPECT_STREQ(one, "ola mundo");
    te_insert(ed, many, sizeof many, "ola\r\nmundo", true);
    EXPECT_STREQ(many, "ola\nmundo");
    // Home and End act on the whole text.
    te_key(ed, many, sizeof many, KEY_HOME, true);
    EXPECT_EQ(ed->te.caret, 0);
    te_key(ed, many, sizeof many, KEY_END, true);
    EXPECT_EQ(ed->te.caret, 9);

    char word[64] = "café";
    ed->te.buffer = nullptr;
    te_key(ed, word, sizeof word, KEY_LEFT, false);
    EXPECT_EQ(ed->te.caret, 3);  // over both bytes of é
    te_key(ed, word, sizeof word, KEY_RIGHT, false);
    te_key(ed, word, sizeof word, KEY_BACKSPACE, false);
    EXPECT_STREQ(word, "caf");

    // Ctrl+A then typing replaces everything.
    char all[64] = "tudo isto";
    ed->ctrl_held = 1;
    te_key(ed, all, sizeof all, 64, false);
    ed->ctrl_held = 0;
    te_insert(ed, all, sizeof all, "novo", false);
    EXPECT_STREQ(all, "novo");

    // Word selection: inside a word the word, on the space the space alone.
    char two[64] = "ola ção";
    te_attach(ed, two);
    te_select_word(ed, 6);
    EXPECT_EQ(ed->te.anchor, 4);
    EXPECT_EQ(ed->te.caret, 9);
    te_select_word(ed, 3);
    EXPECT_EQ(ed->te.anchor, 3);
    EXPECT_EQ(ed->te.caret, 4);
    // A caret left inside a character (the text changed under it) is put back on a boundary.
    ed->te.caret = ed->te.anchor = 5;
    te_attach(ed, two);
    EXPECT_EQ(ed->te.caret, 4);
}

// The edited input lives in the pool's block array, which moves when the pool grows: typed
// text still lands in the block (ASan would see a write through a stale pointer).
TEST(TextEdit, EditingSurvivesThePoolMoving) {
    Input in;
    in.build(
        R"([{"x": 40, "y": 40, "blocks": [{"type": "Control.Repeat", "id": "r", "inputs": [""]}]}])");
    in.move(0, 0);
    int32_t r = in.id("r");
    slot_edit_start(in.ed(), r, 0);
    ed_pool* pool = in.pool();
    ed_block* before = pool->blocks;
    for (int i = 0; i < 300; ++i) blk_alloc(pool);
    if (pool->blocks == before) {
        // The allocator grew the storage in place, as it may when the memory after it is
        // free (that depends on what ran before): move it as a growing pool could have.
        size_t bytes = (size_t)pool->capacity * sizeof(ed_block);
        auto* moved = static_cast<ed_block*>(std::malloc(bytes));
        ASSERT_NE(moved, nullptr);
        std::memcpy(moved, pool->blocks, bytes);
        std::free(pool->blocks);
        pool->blocks = moved;
    }
    ASSERT_NE(pool->blocks, before);
    in.type("4");
    in.type("2");
    EXPECT_STREQ(pool->blocks[r].input_text[0], "42");
}

TEST(DefineDialog, RefusesANameAnotherUserBlockHas) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    ASSERT_NE(user_add(ed, "girar"), nullptr);
    int32_t users = ed->user_count;
    dlg_open(ed, -1);
    ed->dlg.in_place = 1;
    on_text(ed, "girar");
    EXPECT_STREQ(ed->dlg.name, "girar");
    on_key(ed, 2, false);  // Enter
    EXPECT_TRUE(ed->dlg.open);
    EXPECT_EQ(ed->user_count, users);
    in.move(0, 0);
    bool shown = false;
    for (int32_t i = 0; i < ed->toast_count; ++i)
        shown = shown || std::strstr(ed->toasts[i].text, "Já existe um bloco chamado \"girar\"");
    EXPECT_TRUE(shown);

    // Another name is taken: the block is made and its head put in the tab.
    ed->te.buffer = nullptr;
    ed->dlg.name[0] = 0;
    on_text(ed, "pular");
    on_key(ed, 2, false);
    EXPECT_FALSE(ed->dlg.open);
    EXPECT_EQ(ed->user_count, users + 1);
    EXPECT_NE(user_find(ed, "pular"), nullptr);
}

// The selection bar's labels are found by their widths; "Selecionar tudo" takes the whole
// text and the bar stays, a press right of the last label does nothing.
TEST(TextEdit, SelectionBarPresses) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    static char text[64] = "uma frase";
    te_attach(ed, text);
    ed->te.caret = ed->te.anchor = 2;
    ed->te.bar_shown = 1;
    ed->te.bar_x = 100;
    ed->te.bar_y = 200;
    const char* labels[4] = {"Recortar", "Copiar", "Colar", "Selecionar tudo"};
    float widths[4], total = 0;
    for (int i = 0; i < 4; ++i) total += widths[i] = qv_ed_w.text_width(labels[i], 13) + 24;
    ed->te.bar_w = total + 30;
    float x = 100 + widths[0] + widths[1] + widths[2] + 5;
    EXPECT_TRUE(te_bar_press(ed, x, 210));
    EXPECT_EQ(ed->te.anchor, 0);
    EXPECT_EQ(ed->te.caret, 9);
    EXPECT_TRUE(ed->te.bar_shown);
    ed->te.caret = ed->te.anchor = 3;
    EXPECT_TRUE(te_bar_press(ed, 100 + total + 10, 210));
    EXPECT_EQ(ed->te.caret, 3);
    EXPECT_STREQ(text, "uma frase");
    EXPECT_FALSE(te_bar_press(ed, x, 260));
}

// The dialog's parts: at most 17, the name part deleted takes the label after it as the name,
// and with 17 parts the name part stays where it is.
TEST(DefineDialog, Parts) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    dlg_open(ed, -1);
    ASSERT_EQ(ed->dlg.n_parts, 1);
    EXPECT_EQ(ed->dlg.parts[0].kind, ED_PART_NAME);
    EXPECT_TRUE(ed->dlg.typing);
    ASSERT_TRUE(dlg_add_part(ed, ED_PART_LABEL, "tudo"));
    // Deleting the name part: the label after it becomes the name.
    float bx = (ed->window_w - 580) / 2.f, by = (ed->window_h - 352) / 2.f;
    ed->dlg.selected = 0;
    in.move(0, 0);  // lays the chips out (drawn)
    float row_w = ed->dlg.geom[1].x + ed->dlg.geom[1].w + 14;
    float c = bx + (580 - row_w) / 2 + row_w / 2;
    EXPECT_TRUE(dlg_click(ed, c, by + 102 - 42 + 10));
    EXPECT_STREQ(ed->dlg.name, "tudo");
    EXPECT_EQ(ed->dlg.n_parts, 1);
    // With room left the name part moves like any other.
    dlg_add_part(ed, ED_PART_LABEL, "x");
    ed->dlg.selected = 0;
    in.move(0, 0);
    row_w = ed->dlg.geom[1].x + ed->dlg.geom[1].w + 14;
    c = bx + (580 - row_w) / 2 + row_w / 2;
    EXPECT_TRUE(dlg_click(ed, c + 26 + 5, by + 102 - 42 + 10));  // "Mover para a direita"
    EXPECT_EQ(ed->dlg.parts[1].kind, ED_PART_NAME);
    std::swap(ed->dlg.parts[0], ed->dlg.parts[1]);
    // A full row: as many inputs as a block holds, labels for the rest.
    for (int i = 0; i < 20; ++i)
        dlg_add_part(ed, i < ED_USER_PORTS ? ED_PART_VALUE : ED_PART_LABEL, "");
    EXPECT_EQ(ed->dlg.n_parts, 17);
    EXPECT_FALSE(dlg_add_part(ed, ED_PART_LABEL, ""));
    ed->dlg.selected = 0;
    in.move(0, 0);
    row_w = ed->dlg.geom[16].x + ed->dlg.geom[16].w + 14;
    c = bx + (580 - row_w) / 2 + row_w / 2;
    EXPECT_TRUE(dlg_click(ed, c + 26 + 5, by + 102 - 42 + 10));  // "Mover para a direita"
    EXPECT_EQ(ed->dlg.parts[0].kind, ED_PART_NAME);
    EXPECT_EQ(ed->dlg.selected, 0);
    dlg_close(ed);
}
