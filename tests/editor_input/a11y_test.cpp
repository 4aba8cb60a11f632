// The accessibility nodes of the palette, the context menu, the toasts and the definition
// dialog lie over what a press there does: pressing a node's centre acts on it.
#include "dialogs/define.h"
#include "input_fixture.h"
#include "menu/menu.h"

namespace {

// Searches from the root and gives a negative number when nothing matches. The index belongs to
// the tree of the last frame, so look a node up again after a frame that may change the interface.
int32_t find(ed_state* ed, uint32_t role, const char* name) {
    return qv_a11y_find(ed->a11y_tree, qv_a11y_root(ed->a11y_tree), role, name, 0);
}

// Goes through ordinary pointer input rather than the node's own action, so it fails if the node
// lies away from what it names.
void press_node(Input& in, int32_t node) {
    float x, y;
    qv_a11y_center(in.ed()->a11y_tree, node, &x, &y);
    in.press(x, y);
    in.release(x, y);
}

}  // namespace

TEST(Accessibility, NodesLieWhereThePressesAct) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    ASSERT_TRUE(ed->a11y_on);
    EXPECT_GE(find(ed, QV_A11Y_LIST, "Categorias"), 0);
    EXPECT_GE(find(ed, QV_A11Y_ITEM, "Meus Blocos"), 0);
    EXPECT_GE(find(ed, QV_A11Y_GROUP, "Paleta"), 0);

    dlg_open(ed, -1);
    // Opening only sets state; a frame has to run before the dialog's nodes can be found.
    in.move(0, 0);
    ASSERT_GE(find(ed, QV_A11Y_DIALOG, "Criar um Bloco"), 0);
    int32_t color = find(ed, QV_A11Y_OPTION, "Cor 3");
    ASSERT_GE(color, 0);
    press_node(in, color);
    // Spoken names count from 1 and the stored index from 0, so "Cor 3" gives 2.
    EXPECT_EQ(ed->dlg.color, 2);
    press_node(in, find(ed, QV_A11Y_BUTTON, "Adicionar entrada booleana"));
    EXPECT_EQ(ed->dlg.n_parts, 2);
    EXPECT_EQ(ed->dlg.parts[1].kind, ED_PART_BOOL);
    in.move(0, 0);
    press_node(in, find(ed, QV_A11Y_BUTTON, "Cancelar"));
    EXPECT_FALSE(ed->dlg.open);

    const ed_view_rect& v = ed->view_rects[1];
    in.frame({.x = v.x + v.w - 300, .y = v.y + v.h - 200, .r_down = true});
    ASSERT_TRUE(ed->menu_open);
    in.move(0, 0);
    ASSERT_GE(find(ed, QV_A11Y_MENU, "Menu de contexto"), 0);
    int32_t group = find(ed, QV_A11Y_MENU_ITEM, "Novo grupo aqui");
    ASSERT_GE(group, 0);
    // Counted beforehand, so the check holds however many groups the tab had.
    int32_t groups = in.tab()->group_count;
    press_node(in, group);
    EXPECT_EQ(in.tab()->group_count, groups + 1);

    ed->status[0] = 0;
    toast_push(ed, "Falhou", false);
    in.move(0, 0);
    int32_t alert = find(ed, QV_A11Y_ALERT, "Falhou");
    ASSERT_GE(alert, 0);
    // Whichever toast the first "Fechar aviso" belongs to, exactly one must go.
    int32_t count = ed->toast_count;
    press_node(in, find(ed, QV_A11Y_BUTTON, "Fechar aviso"));
    EXPECT_EQ(ed->toast_count, count - 1);
}
