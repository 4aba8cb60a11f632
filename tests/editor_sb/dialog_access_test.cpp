// The scratchblocks preview and the QR share and receive dialogs as a screen reader or an
// agent meets them: their nodes in the accessibility tree, and their buttons pressed through
// the tree's actions alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "access/access.h"
#include "edharness.h"
#include "input/input.h"
#include "qrdlg/qrdlg.h"
#include "quovix/a11y.h"
#include "quovix/graphics.h"
#include "sbed/sbed.h"

namespace {

struct Harness {
    edh::harness* h = edh::open();
    ed_state* ed = h ? edh::editor(h) : nullptr;
    ~Harness() { edh::close(h); }
    qv_a11y_tree* tree() { return ed->a11y_tree; }
    int32_t find(uint32_t role, const char* name, int32_t start = -1) {
        return qv_a11y_find(tree(), start, role, name, 0);
    }
    const qv_a11y_node_rec* node(int32_t i) { return qv_a11y_node(tree(), i); }
    // Presses a button of the dialog through its node; false when there is no such node.
    bool press(int32_t dialog, const char* label) {
        int32_t b = find(QV_A11Y_BUTTON, label, dialog);
        if (b < 0) return false;
        EXPECT_EQ(node(b)->actions, (uint32_t)QV_A11Y_ACTIVATE) << label;
        return qv_a11y_do_action(tree(), b, QV_A11Y_ACTIVATE) == 1;
    }
    // Whether the last frame produced an event of this kind with this text.
    bool event(uint32_t kind, const std::string& text) {
        for (int32_t i = 0; i < qv_a11y_event_count(tree()); ++i) {
            const qv_a11y_event_rec* e = qv_a11y_event(tree(), i);
            if (e->kind == kind && text == e->text) return true;
        }
        return false;
    }
};

// The last message: the status line, or the toast a frame turned it into.
std::string said(const ed_state* ed) {
    if (ed->status[0]) return ed->status;
    return ed->toast_count > 0 ? ed->toasts[ed->toast_count - 1].text : "";
}

const char* kStacks = R"({"clear": true, "stacks": [
  {"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun"},
    {"type": "IO.Print", "inputs": ["olá", ""]}]}]})";

}  // namespace

TEST(DialogAccess, ScratchblocksPreviewIsDrivenThroughItsNodes) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_TRUE(t.ed->a11y_on);
    ASSERT_EQ(edh::build(t.h, kStacks), 1);
    edh::frame(t.h);  // a frame without the dialog: its appearance is then an event
    sbp_open(t.ed);
    ASSERT_TRUE(sbp_is_open(t.ed));
    std::string text = t.ed->sbp_text;
    edh::frame(t.h);

    std::string title = std::string("Prévia scratchblocks - ") + cur_tab(t.ed)->name;
    int32_t dialog = t.find(QV_A11Y_DIALOG, title.c_str());
    ASSERT_GE(dialog, 0) << title;
    EXPECT_TRUE(t.node(dialog)->states & 128) << "modal";
    EXPECT_TRUE(t.event(QV_A11Y_EV_APPEARED, title));
    int32_t field = t.find(QV_A11Y_TEXT_FIELD, "scratchblocks", dialog);
    ASSERT_GE(field, 0);
    EXPECT_EQ(t.node(field)->value, text.substr(0, 127));
    EXPECT_NE(text.find("olá"), std::string::npos);
    EXPECT_NE(std::string(t.node(field)->description).find(" linhas  -  Copiar já inclui"),
              std::string::npos);

    // A longer text: the value is its start, cut before a character that would not fit.
    std::string longer = std::string(126, 'a') + "é\n" + text;
    std::free(t.ed->sbp_text);
    t.ed->sbp_text = strdup(longer.c_str());
    edh::frame(t.h);
    field = t.find(QV_A11Y_TEXT_FIELD, "scratchblocks");
    ASSERT_GE(field, 0);
    EXPECT_EQ(std::string(t.node(field)->value), std::string(126, 'a'));
    int breaks = 0;
    for (char c : longer) breaks += c == '\n';
    EXPECT_EQ(std::string(t.node(field)->description).rfind(std::to_string(breaks) + " linhas", 0),
              0u);

    // "Copiar" copies with the forum's tags and keeps the dialog open.
    dialog = t.find(QV_A11Y_DIALOG, title.c_str());
    ASSERT_TRUE(t.press(dialog, "Copiar"));
    EXPECT_TRUE(sbp_is_open(t.ed));
    char* clip = qv_graphics_get_clipboard();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(std::string(clip), "[scratchblocks]\n" + longer + "[/scratchblocks]\n");
    std::free(clip);
    EXPECT_EQ(said(t.ed), "Copiado - é só colar no fórum");

    // "Salvar..." closes it and asks for a scratchblocks path.
    edh::frame(t.h);
    dialog = t.find(QV_A11Y_DIALOG, title.c_str());
    ASSERT_TRUE(t.press(dialog, "Salvar..."));
    EXPECT_FALSE(sbp_is_open(t.ed));
    EXPECT_EQ(t.ed->sbp_text, nullptr);
    EXPECT_TRUE(modal_open(t.ed) == 4 || (t.ed->prompt_open && t.ed->prompt_kind == 13))
        << "a path is asked for";
    t.ed->prompt_open = 0;
    edh::frame(t.h);
    EXPECT_LT(t.find(QV_A11Y_DIALOG, title.c_str()), 0);

    // "Fechar" closes it.
    if (modal_open(t.ed) == 4) on_key(t.ed, 1, false);
    sbp_open(t.ed);
    edh::frame(t.h);
    dialog = t.find(QV_A11Y_DIALOG, title.c_str());
    ASSERT_TRUE(t.press(dialog, "Fechar"));
    EXPECT_FALSE(sbp_is_open(t.ed));
    EXPECT_EQ(t.ed->sbp_text, nullptr);
}

TEST(DialogAccess, QrShareIsDrivenThroughItsNodes) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_EQ(edh::build(t.h, kStacks), 1);
    edh::frame(t.h);

    // Opened from a block's context menu through the tree alone.
    ed_pool* pool = &t.ed->tabs[t.ed->current_tab].pool;
    char label[256];
    ax_block_label(t.ed, pool, pool->tops[0], label, sizeof label, 0);
    int32_t panel = t.find(QV_A11Y_PANEL, cur_tab(t.ed)->name);
    int32_t block = t.find(QV_A11Y_BLOCK, label, panel);
    ASSERT_GE(block, 0) << label;
    ASSERT_EQ(qv_a11y_do_action(t.tree(), block, QV_A11Y_MENU_ACTION), 1);
    edh::frame(t.h);
    int32_t row = t.find(QV_A11Y_MENU_ITEM, "Compartilhar pilha (QR)");
    ASSERT_GE(row, 0);
    ASSERT_EQ(qv_a11y_do_action(t.tree(), row, QV_A11Y_ACTIVATE), 1);
    ASSERT_TRUE(t.ed->qrs_open);
    edh::frame(t.h);
    int32_t dialog = t.find(QV_A11Y_DIALOG, "Compartilhar pilha");
    ASSERT_GE(dialog, 0);
    int32_t part = t.find(QV_A11Y_TEXT, "Parte", dialog);
    ASSERT_GE(part, 0);
    EXPECT_STREQ(t.node(part)->value, "Parte 1 de 1");
    EXPECT_NE(std::string(t.ed->qrs_text).find("olá"), std::string::npos);

    // Three parts of 220, 220 and 60 bytes.
    qr_share_open(t.ed, "Compartilhar blueprint", strdup(std::string(500, 'x').c_str()));
    ASSERT_TRUE(t.ed->qrs_open);
    ASSERT_EQ(t.ed->qrs_parts, 3);
    qv_editor_qr_show_part(edh::scene(t.h), 1);
    edh::frame(t.h);

    dialog = t.find(QV_A11Y_DIALOG, "Compartilhar blueprint");
    ASSERT_GE(dialog, 0);
    EXPECT_LT(t.find(QV_A11Y_DIALOG, "Compartilhar pilha"), 0) << "a new share replaces it";
    EXPECT_TRUE(t.node(dialog)->states & 128);
    EXPECT_STREQ(t.node(dialog)->description,
                 "No outro Quovix: botão direito na área › Receber blocos");
    EXPECT_TRUE(t.event(QV_A11Y_EV_APPEARED, "Compartilhar blueprint"));
    part = t.find(QV_A11Y_TEXT, "Parte", dialog);
    ASSERT_GE(part, 0);
    EXPECT_STREQ(t.node(part)->value, "Parte 2 de 3");

    // The counter follows the part shown, and a reader hears the change.
    qv_editor_qr_show_part(edh::scene(t.h), 2);
    edh::frame(t.h);
    part = t.find(QV_A11Y_TEXT, "Parte");
    ASSERT_GE(part, 0);
    EXPECT_STREQ(t.node(part)->value, "Parte 3 de 3");
    EXPECT_TRUE(t.event(QV_A11Y_EV_VALUE, "Parte 3 de 3"));

    // "Fechar" closes the dialog and lets the text go.
    dialog = t.find(QV_A11Y_DIALOG, "Compartilhar blueprint");
    ASSERT_TRUE(t.press(dialog, "Fechar"));
    EXPECT_FALSE(t.ed->qrs_open);
    EXPECT_EQ(t.ed->qrs_text, nullptr);
    edh::frame(t.h);
    EXPECT_LT(t.find(QV_A11Y_DIALOG, "Compartilhar blueprint"), 0);
}

TEST(DialogAccess, QrReceiveIsDrivenThroughItsNodes) {
    // No camera: the dialog says so and payloads still come through the feed.
    struct NoCamera {
        NoCamera() { setenv("QUOVIX_CAMERA", "/nonexistent/qv-video", 1); }
        ~NoCamera() { unsetenv("QUOVIX_CAMERA"); }
    } no_camera;
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_EQ(edh::build(t.h, kStacks), 1);
    int32_t stacks = t.ed->tabs[t.ed->current_tab].pool.tops_count;
    edh::frame(t.h);
    qr_recv_open(t.ed, 40, 300);
    ASSERT_TRUE(t.ed->qrr_open);
    ASSERT_FALSE(t.ed->qrr_camera);
    edh::frame(t.h);

    int32_t dialog = t.find(QV_A11Y_DIALOG, "Receber blocos");
    ASSERT_GE(dialog, 0);
    EXPECT_TRUE(t.node(dialog)->states & 128);
    EXPECT_TRUE(t.event(QV_A11Y_EV_APPEARED, "Receber blocos"));
    EXPECT_STRNE(t.node(dialog)->description, "") << "why there is no camera";
    EXPECT_STREQ(t.node(dialog)->description, t.ed->qrr_prompt);
    int32_t status = t.find(QV_A11Y_ALERT, "Recebimento", dialog);
    ASSERT_GE(status, 0);
    EXPECT_STREQ(t.node(status)->value, "Sem câmera");

    // Each part received is told.
    qv_editor_qr_feed(edh::scene(t.h), "QV1|abcd|2|2|say [dois]\n");
    edh::frame(t.h);
    status = t.find(QV_A11Y_ALERT, "Recebimento");
    ASSERT_GE(status, 0);
    EXPECT_STREQ(t.node(status)->value, "Recebidas 1 de 2 partes");
    EXPECT_TRUE(t.event(QV_A11Y_EV_VALUE, "Recebidas 1 de 2 partes"));

    // "Cancelar" closes it and drops what was collected.
    dialog = t.find(QV_A11Y_DIALOG, "Receber blocos");
    ASSERT_TRUE(t.press(dialog, "Cancelar"));
    EXPECT_FALSE(t.ed->qrr_open);
    EXPECT_EQ(t.ed->qrr_parts, nullptr);
    EXPECT_EQ(t.ed->qrr_count, 0);
    edh::frame(t.h);
    EXPECT_LT(t.find(QV_A11Y_DIALOG, "Receber blocos"), 0);

    // Opened again, both parts arrive: the blocks come in and the dialog goes away.
    qr_recv_open(t.ed, 40, 300);
    edh::frame(t.h);
    qv_editor_qr_feed(edh::scene(t.h), "QV1|abcd|2|2|say [dois]\n");
    qv_editor_qr_feed(edh::scene(t.h), "QV1|abcd|1|2|say [um]\n");
    EXPECT_FALSE(t.ed->qrr_open);
    EXPECT_EQ(t.ed->tabs[t.ed->current_tab].pool.tops_count, stacks + 1);
    EXPECT_EQ(said(t.ed).rfind("Recebido: 1 pilha(s)", 0), 0u) << said(t.ed);
    edh::frame(t.h);
    EXPECT_LT(t.find(QV_A11Y_DIALOG, "Receber blocos"), 0);
}
