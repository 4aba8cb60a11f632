// The user-block panel over the scripts view of a definition tab: the block's colour, the
// name field and the "Editar" and "Salvar" buttons, and what "Salvar" does.
#include <cstdio>
#include <cstring>

#include "ed.h"
#include "quovix/util/utf8.h"
#include "user.h"

namespace {

// Lays out and draws the card of a definition tab, and turns that tab into a user block on saving.
// Drawing takes its rectangles from comp_panel_rects, which derives them from the view alone, so
// other callers get the same ones. Saving finds or creates the block by the typed name, then
// comp_register fills in its ports, stores a copy of the body and builds the runtime type. The
// status and the palette follow, since they depend on the registered block.
constexpr qv_ed_col COL_WHITE = {1, 1, 1, 1};
constexpr qv_ed_col COL_TEXT = {0.341f, 0.369f, 0.459f, 1.0f};
constexpr qv_ed_col COL_BORDER = {217 / 255.f, 217 / 255.f, 217 / 255.f, 1};
constexpr uint32_t k_icon_block = 0xE87B;

enum { ROLE_TOOLBAR = 3, ROLE_BUTTON = 4, ACTION_ACTIVATE = 1 };

// An index outside 0 to 7 falls back to the first colour, so the table is never read out of
// bounds.
qv_ed_col user_colour(int32_t index) {
    const uint8_t* c = s_user_colors[index >= 0 && index < 8 ? index : 0];
    return {c[0] / 255.f, c[1] / 255.f, c[2] / 255.f, 1};
}

}  // namespace

// For a view at 0, 0 and 1000 wide, the card starts at x 550, y 50; "Salvar" spans 902 to 980 and
// "Editar" 806 to 894, leaving 8 between them and 10 to the card's right edge.
void comp_panel_rects(const ed_state* ed, float card[4], float edit[4], float save[4]) {
    const ed_view_rect& v = ed->view_rects[1];
    card[0] = v.x + v.w - 10 - 440;
    card[1] = v.y + 40 + 10;
    card[2] = 440;
    card[3] = 44;
    save[0] = card[0] + card[2] - 10 - 78;
    save[1] = card[1] + 6;
    save[2] = 78;
    save[3] = 32;
    edit[0] = save[0] - 96;
    edit[1] = save[1];
    edit[2] = 88;
    edit[3] = 32;
}

void render_comp_panel(ed_state* ed, qv_renderable* list) {
    const ed_tab* tab = cur_tab(ed);
    if (!tab || !tab->definition || !ed_widgets_bound()) return;
    float card[4], edit[4], save[4];
    comp_panel_rects(ed, card, edit, save);
    qv_ed_col colour = user_colour(tab->color);
    // The fallback is for display only: comp_panel_save refuses an empty def_name.
    const char* name = ed->def_name[0] ? ed->def_name : "Novo bloco";

    qv_ed_w.shadow(list, card[0], card[1], card[2], card[3], 16, 2);
    qv_ed_w.fill_rrect(list, card[0], card[1], card[2], card[3], 16, COL_WHITE);
    qv_ed_w.fill_circle(list, card[0] + 22, card[1] + 22, 12, colour);
    qv_ed_w.icon(list, k_icon_block, true, card[0] + 22, card[1] + 22, 16, COL_WHITE);
    qv_ed_w.text_c(list, name, card[0] + 44, card[1] + 22, COL_TEXT, 14);

    bool over_edit =
        qv_ed_w.in_rect(ed->pointer_x, ed->pointer_y, edit[0], edit[1], edit[2], edit[3]);
    qv_ed_w.fill_rrect(list, edit[0], edit[1], edit[2], edit[3], 16, COL_BORDER);
    // The border is what stays visible of the grey shape under this one, inset by 1 with its
    // radius one less, so the order of the two fills matters.
    qv_ed_w.fill_rrect(list, edit[0] + 1, edit[1] + 1, edit[2] - 2, edit[3] - 2, 15,
                       over_edit ? qv_ed_col{0.95f, 0.96f, 0.98f, 1} : COL_WHITE);
    qv_ed_w.text_c(list, "Editar", edit[0] + (edit[2] - qv_ed_w.text_width("Editar", 14)) / 2,
                   edit[1] + 16, COL_TEXT, 14);

    bool over_save =
        qv_ed_w.in_rect(ed->pointer_x, ed->pointer_y, save[0], save[1], save[2], save[3]);
    qv_ed_w.fill_rrect(list, save[0], save[1], save[2], save[3], 16, colour);
    // Hover lays translucent white over the fill, which lightens whichever block colour is in use.
    if (over_save)
        qv_ed_w.fill_rrect(list, save[0], save[1], save[2], save[3], 16, qv_ed_col{1, 1, 1, 0.16f});
    qv_ed_w.text_c(list, "Salvar", save[0] + (save[2] - qv_ed_w.text_width("Salvar", 14)) / 2,
                   save[1] + 16, COL_WHITE, 14);

    if (ed->a11y_frame && ed->a11y_tree) {
        qv_a11y_tree* tree = ed->a11y_tree;
        // The buttons added before the pop become children of this toolbar, so push and pop must
        // stay paired.
        qv_a11y_push(tree, ROLE_TOOLBAR, name, card[0], card[1], card[2], card[3]);
        int32_t b =
            qv_a11y_add(tree, ROLE_BUTTON, "Editar bloco", edit[0], edit[1], edit[2], edit[3]);
        qv_a11y_set_actions(tree, b, ACTION_ACTIVATE);
        b = qv_a11y_add(tree, ROLE_BUTTON, "Salvar", save[0], save[1], save[2], save[3]);
        qv_a11y_set_actions(tree, b, ACTION_ACTIVATE);
        qv_a11y_pop(tree);
    }
}

// Returns true once the block is registered, even when a definition head elsewhere is what runs.
// An invalid tab, an empty name, a full block list or a failed user_add gives false.
bool comp_panel_save(ed_state* ed) {
    int32_t t = ed->current_tab;
    if (t < 0 || t >= ed->tab_count) return false;
    if (!ed->def_name[0]) {
        ed_status(ed, false, "Digite um nome para o bloco antes de salvar.");
        return false;
    }
    ed_tab* tab = &ed->tabs[t];
    // The typed name names the tab too: storing takes the block's name from the tab.
    quovix::util::utf8_copy(tab->name, sizeof tab->name, ed->def_name);
    ed_user_block* ub = user_find(ed, ed->def_name);
    // A block already bearing the name is updated in place and keeps its inputs, parts and colour,
    // and comp_register gives the tab that colour. Only a new block takes its colour and inputs
    // from the tab.
    if (!ub) {
        if (ed->user_count >= ED_USER_MAX) {
            ed_status(ed, false, "Limite de blocos compostos atingido.");
            return false;
        }
        ub = user_add(ed, ed->def_name);
        if (!ub) return false;
        ub->tab = t;
        ub->color = tab->color;
        // Inputs must be known before comp_register, which adds a Port.In block for each one not
        // yet named in the tab and builds the type's ports from them.
        collect_labels(&tab->pool, "Port.In", ub->in_names, &ub->n_in, "in%d");
        // One value input part per input: "Editar" shows them, and its OK keeps them.
        for (int32_t i = 0; i < ub->n_in && ub->n_parts < ED_USER_PARTS; ++i) {
            // Parts follow the order of in_names because comp_make_type walks both together,
            // matching the k-th value or boolean part to input k.
            ed_part& part = ub->parts[ub->n_parts++];
            part.kind = ED_PART_VALUE;
            quovix::util::utf8_copy(part.text, sizeof part.text, ub->in_names[i]);
        }
    }
    // Comes before the status is chosen: it may set ub->name from the tab, and the search for a
    // definition head below goes by that name.
    comp_register(ed, ub, t);
    // A definition head of the block runs before any stored body: the tab's body is kept,
    // but the user is told it is not the one in force, which is, and how to make it so.
    int32_t head_tab = -1;
    if (define_find(ed, ub->name, &head_tab) < 0)
        ed_status(ed, true, "Bloco \"%s\" salvo em Meus Blocos", ub->name);
    else if (head_tab == t)
        ed_status(ed, false,
                  "Bloco \"%s\" roda o \"defina\" desta aba, não as outras pilhas dela: "
                  "apague esse \"defina\" para rodar o corpo da aba",
                  ub->name);
    else
        ed_status(ed, false,
                  "Bloco \"%s\" roda o \"defina\" da aba \"%s\", não esta aba: apague aquele "
                  "\"defina\" para rodar esta",
                  ub->name, ed->tabs[head_tab].name);
    // Must follow the messages above: it copies the current status and appends the unmatched
    // parameter names, so an earlier call would extend an old message and then be overwritten.
    comp_note_unnamed(ed, ub);
    palette_rebuild(ed);
    return true;
}
