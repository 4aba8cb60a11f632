// Tabs: creating, selecting, closing and freeing them, and the table of tab classes
// through which a tab's class handles its own clicks, keys, text, wheel and drawing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "access/access.h"
#include "codetab/codetab.h"
#include "ed.h"
#include "pointer/pointer.h"
#include "quovix/util/utf8.h"
#include "run/run.h"
#include "windows/windows.h"

namespace {

// The image class forwards to the image module; a slot is called only while bound.
void img_init(ed_state* ed, ed_tab* tab) {
    if (ed_image_bound()) qv_ed_img.ensure(ed, tab);
}

void img_render(ed_state* ed, qv_renderable* list) {
    if (ed_image_bound()) qv_ed_img.view(ed, list);
}

bool img_click(ed_state* ed, float x, float y) {
    return ed_image_bound() && qv_ed_img.click(ed, x, y) != 0;
}

// The release is claimed only while the image holds a press, so one that began elsewhere returns
// false and is left to the caller.
bool img_release(ed_state* ed, float x, float y) {
    ed_tab* tab = cur_tab(ed);
    if (!ed_image_bound() || !tab || !tab->image.pressed) return false;
    qv_ed_img.release(ed, x, y);
    return true;
}

bool img_motion(ed_state* ed, float x, float y) {
    ed_tab* tab = cur_tab(ed);
    if (!ed_image_bound() || !tab || !tab->image.pressed) return false;
    // A repeated point starts no drag, yet the motion is still claimed below because the press
    // belongs to the image.
    if (x != ed->image_pointer_x || y != ed->image_pointer_y) qv_ed_img.drag(ed, x, y);
    return true;
}

// Keys are taken only while a selection is active. Without one, even Escape and Delete return
// false and stay free for other handlers.
bool img_key(ed_state* ed, int32_t key, bool ctrl) {
    ed_tab* tab = cur_tab(ed);
    if (!ed_image_bound() || !tab || !tab->image.sel.active) return false;
    if (key == 3 || key == 4) {  // Backspace, Delete
        qv_ed_img.sel_reset(tab);
        ++tab->image.revision;
        ed_status(ed, true, "Selecao apagada");
        return true;
    }
    if (key == 1) {  // Escape
        qv_ed_img.sel_commit(tab);
        return true;
    }
    return false;
}

// Only the sign of dy counts: the zoom moves one step per call however large the wheel delta is,
// around the point x, y. The wheel is claimed even when the image module is not bound.
bool img_scroll(ed_state* ed, float x, float y, float dx, float dy) {
    if (ed_image_bound()) qv_ed_img.zoom(ed, dy > 0 ? 1 : dy < 0 ? -1 : 0, x, y);
    return true;
}

bool img_icon(qv_renderable* list, float x, float y) {
    if (!ed_widgets_bound()) return false;
    qv_ed_w.icon(list, 0xE3F4, false, x + 21, y, 20, {150 / 255.f, 155 / 255.f, 175 / 255.f, 1});
    return true;
}

}  // namespace

// The order is fixed: a tab's cls is the index into this table, and the limit of 2 is repeated in
// tab_class and tab_new_kind, so a new class must change all three. A slot left out has no
// handler, which is why init is tested before it is called.
const ed_tab_class s_tab_classes[3] = {
    {.name = "Blocos", .has_workspace = 1},
    {.name = "Código",
     .has_workspace = 0,
     .render = render_code_tab,
     .click = code_tab_click,
     .release = code_release,
     .motion = code_motion,
     .key = code_key,
     .text = code_text,
     .scroll = code_tab_scroll,
     .icon = code_tab_icon,
     .a11y = code_tab_a11y},
    {.name = "Imagem",
     .has_workspace = 0,
     .init = img_init,
     .render = img_render,
     .click = img_click,
     .release = img_release,
     .motion = img_motion,
     .key = img_key,
     .scroll = img_scroll,
     .icon = img_icon},
};

// Gives null when no tab is selected, a state tab_close creates on purpose for a moment, so
// callers must test the result.
ed_tab* cur_tab(ed_state* ed) {
    if (!ed || ed->current_tab < 0 || ed->current_tab >= ed->tab_count) return nullptr;
    return &ed->tabs[ed->current_tab];
}

// Never returns null: a missing tab or an unknown cls falls back to the first class.
const ed_tab_class* tab_class(const ed_tab* tab) {
    if (!tab || tab->cls < 0 || tab->cls > 2) return &s_tab_classes[0];
    return &s_tab_classes[tab->cls];
}

bool tab_new_kind(ed_state* ed, const char* name, bool definition, int32_t cls) {
    if (ed->tab_count >= ED_MAX_TABS) {
        ed_status(ed, false, "Limite de %d abas atingido", ED_MAX_TABS);
        return false;
    }
    // The count is raised before the tab is filled, since tab_select below refuses an index that
    // is not under tab_count. The default title also uses the raised count: the third tab is named
    // with a 3.
    int32_t index = ed->tab_count++;
    ed_tab* tab = &ed->tabs[index];
    // The new tab is selected: the pointer leaves the current one first.
    pointer_forget(ed);
    // Whatever the slot still owns is released before the memset, which would otherwise wipe the
    // only pointers to it.
    tab_doc_free(ed, tab);
    std::memset(tab, 0, sizeof *tab);
    // Zero means no uid yet. tab_uid then gives the new tab a number of its own, not that of a tab
    // that used this slot before.
    ed->tab_uids[index] = 0;
    if (name && name[0])
        quovix::util::utf8_copy(tab->name, sizeof tab->name, name);
    else
        std::snprintf(tab->name, sizeof tab->name, "Código %d", ed->tab_count);
    // Fields where zero would be a valid index need -1 to mean none, so they are set after the
    // memset.
    tab->user_block = -1;
    tab->definition = definition ? 1 : 0;
    tab->cls = cls;
    tab->code.target_line = -1;
    tab->image.current = -1;
    tab->image.tool = 1;
    tab->image.r = 230;
    tab->image.g = 38;
    tab->image.b = 38;
    tab->image.palette_index = 2;
    tab->image.zoom = 1;
    // The class's init runs after the defaults, so it sees a complete tab and what it sets is not
    // overwritten by them.
    if (cls >= 0 && cls <= 2 && s_tab_classes[cls].init) s_tab_classes[cls].init(ed, tab);
    tab_select(ed, index);
    return true;
}

// Selecting ends what belonged to the tab being left: the inline edit, the pointer's hold and the
// value bubble. An index out of range changes nothing. Selecting the current tab again still ends
// the edit and the bubble, but keeps the pointer's state.
void tab_select(ed_state* ed, int32_t index) {
    if (!ed || index < 0 || index >= ed->tab_count) return;
    // What the pointer held in the tab it leaves would act on the new tab's blocks.
    if (index != ed->current_tab) pointer_forget(ed);
    ed->current_tab = index;
    ed->tab_first = -1;  // the bar shows the selected tab until it is scrolled
    ed->slot_editing = 0;
    ed->te.buffer = nullptr;
    if (ed->bubble_json) qv_json_release(ed->bubble_json);
    if (ed->bubble_image) qv_image_release(ed->bubble_image);
    ed->bubble_json = nullptr;
    ed->bubble_image = nullptr;
    ed->bubble_block = -1;
    ed->bubble_value[0] = ed->bubble_type[0] = 0;
    ed_tab* tab = &ed->tabs[index];
    // A definition tab shows its user block's name in the editable field. With no such block, as
    // in a tab just created with user_block -1, the field becomes empty.
    if (tab->definition) {
        int32_t u = tab->user_block;
        const char* name = u >= 0 && u < ed->user_count ? ed->users[u].name : "";
        quovix::util::utf8_copy(ed->def_name, sizeof ed->def_name, name);
        ed->def_name_len = (int32_t)std::strlen(ed->def_name);
    }
    palette_rebuild(ed);
}

// Releases all the tab owns and leaves pointers null and counts at zero, so a second call on the
// same tab releases nothing twice. Plain fields such as the name stay, and callers that reuse the
// slot clear them.
void tab_doc_free(ed_state* ed, ed_tab* tab) {
    if (!tab) return;
    ed_code_doc& code = tab->code;
    std::free(code.text);
    code.text = nullptr;
    code.length = code.capacity = 0;
    std::free(code.markup);
    code.markup = nullptr;
    // Each span owns its text, so the texts go before the array that holds their pointers.
    for (int32_t i = 0; i < code.span_count; ++i) std::free(code.spans[i].text);
    std::free(code.spans);
    code.spans = nullptr;
    code.span_count = 0;
    img_doc& img = tab->image;
    for (int32_t i = 0; i < img.undo_count && i < ED_IMG_UNDO; ++i)
        if (img.undo[i]) qv_image_release(img.undo[i]);
    img.undo_count = 0;
    // Every layer slot is checked, not just the first layer_count, so an image left in a slot past
    // the count is released too.
    for (img_layer& layer : img.layers) {
        if (layer.image) qv_image_release(layer.image);
        if (layer.thumb) qv_image_release(layer.thumb);
        layer.image = layer.thumb = nullptr;
    }
    img.layer_count = 0;
    // The image module drops its own selection when bound. Otherwise the floating image is
    // released here directly, as nothing else would do it.
    if (ed_image_bound())
        qv_ed_img.sel_reset(tab);
    else if (img.sel.floating)
        qv_image_release(img.sel.floating);
    img.sel.floating = nullptr;
    pool_free(&tab->pool);
}

// At least one tab must remain, so the last one cannot be closed. Closing is also refused while a
// detached window is being served, as dtab_served is then 0 or more.
bool tab_close(ed_state* ed, int32_t index) {
    if (!ed || ed->tab_count < 2 || index < 0 || index >= ed->tab_count || ed->dtab_served >= 0)
        return false;
    run_reset(ed);
    // Tabs after the closed one move down: no index kept by the pointer may outlive that.
    pointer_forget(ed);
    tab_doc_free(ed, &ed->tabs[index]);
    // Tabs are moved as raw bytes, and ownership of their buffers moves with them. Closing index 1
    // of 4 moves two tabs down; slot 3 then repeats the pointers now owned by slot 2, so it is
    // cleared and not freed.
    std::memmove(&ed->tabs[index], &ed->tabs[index + 1],
                 (size_t)(ed->tab_count - index - 1) * sizeof(ed_tab));
    std::memmove(&ed->tab_uids[index], &ed->tab_uids[index + 1],
                 (size_t)(ed->tab_count - index - 1) * sizeof ed->tab_uids[0]);
    ed_tab* last = &ed->tabs[ed->tab_count - 1];
    std::memset(last, 0, sizeof *last);
    ed->tab_uids[ed->tab_count - 1] = 0;
    last->code.target_line = -1;
    --ed->tab_count;
    // User blocks refer to their definition tab by index: the closed one becomes -1 and those
    // after it follow the shift.
    for (int32_t u = 0; u < ed->user_count; ++u) {
        if (ed->users[u].tab == index)
            ed->users[u].tab = -1;
        else if (ed->users[u].tab > index)
            --ed->users[u].tab;
    }
    for (ed_detached_tab& d : ed->dtabs)
        if (d.tab > index) --d.tab;
    // The selection stays on the same tab where it can. With 4 tabs, closing 0 while 2 is current
    // gives 1, and closing 1 while 3 is current gives 2. Closing the current tab selects the one
    // that followed it, or the new last one.
    int32_t cur = ed->current_tab;
    if (cur >= ed->tab_count)
        cur = ed->tab_count - 1;
    else if (index < cur)
        --cur;
    // With no current tab, tab_select sees a change even when the index is the same number, and
    // forgets the pointer's state again.
    ed->current_tab = -1;
    tab_select(ed, cur);
    return true;
}

void attach_tab(ed_state* ed, int32_t slot) {
    if (!ed || slot < 0 || slot >= ED_DETACHED_TABS || !ed->dtabs[slot].window) return;
    if (windows_serving()) {
        // Only the main window's frame destroys windows. The entry stops showing its tab
        // now: whoever attaches (a project being opened) may replace the tabs.
        ed->dtabs[slot].attach_request = 1;
        ed->dtabs[slot].tab = -1;
        return;
    }
    windows_forget_tab(ed, slot);
    // The slot is emptied before its blocks are destroyed, so from then on it no longer names
    // them; the local copy keeps the handles needed for the cleanup.
    ed_detached_tab d = ed->dtabs[slot];
    ed->dtabs[slot] = ed_detached_tab{};
    ed->dtabs[slot].tab = -1;
    qv_block_destroy(d.window, ed->runtime);
    if (d.area) qv_block_destroy(d.area, ed->runtime);
    if (d.input) qv_block_destroy(d.input, ed->runtime);
    // The tab is -1 if an earlier request made while serving already let go of it; then the
    // selection stays as it is.
    if (d.tab >= 0 && d.tab < ed->tab_count) tab_select(ed, d.tab);
    lay_compute(ed);
}

// Numbers are given on first request and start at 1, which leaves 0 free to mean no tab. Unlike an
// index, a uid stays with its tab when others close, and tab_of_uid turns it back into the present
// index.
uint64_t tab_uid(ed_state* ed, int32_t index) {
    static uint64_t s_last_uid = 0;  // across editors: one editor's tab is never another's
    if (!ed || index < 0 || index >= ed->tab_count || index >= ED_MAX_TABS) return 0;
    if (!ed->tab_uids[index]) ed->tab_uids[index] = ++s_last_uid;
    return ed->tab_uids[index];
}

int32_t tab_of_uid(const ed_state* ed, uint64_t uid) {
    for (int32_t t = 0; uid && t < ed->tab_count && t < ED_MAX_TABS; ++t)
        if (ed->tab_uids[t] == uid) return t;
    return -1;
}

// Lists tab indices in order for the window being drawn: a detached window gets its own tab or
// nothing, the main one gets the tabs without a window.
int32_t tabs_visible_list(const ed_state* ed, int32_t out[ED_MAX_TABS]) {
    int32_t n = 0;
    if (ed->dtab_served >= 0 && ed->dtab_served < ED_DETACHED_TABS) {
        int32_t t = ed->dtabs[ed->dtab_served].tab;
        if (t >= 0 && t < ed->tab_count) out[n++] = t;
        return n;
    }
    for (int32_t t = 0; t < ed->tab_count; ++t) {
        bool detached = false;
        for (const ed_detached_tab& d : ed->dtabs)
            if (d.window && d.tab == t) detached = true;
        if (!detached) out[n++] = t;
    }
    return n;
}

float tab_width(const ed_state* ed) {
    int32_t list[ED_MAX_TABS];
    int32_t n = tabs_visible_list(ed, list);
    if (n == 0) return 150;
    float reserve = ed->compact ? 8 : 74;
    // The 12 and 28 pixels leave room for margins and the new-tab button. A bar 800 wide that is
    // not compact has 686 left: five tabs get 137 each after rounding down, while four would get
    // 171 and are held to 150.
    float w = (ed->view_rects[1].w - reserve - 12 - 28) / (float)n;
    if (w > 150) return 150;
    // Narrower, a title beside an icon and the close button keeps too few letters to tell
    // tabs apart; the tabs that do not fit are scrolled to.
    if (w < k_tab_min_width) return k_tab_min_width;
    return (float)(int32_t)w;
}

// Makes equal titles distinct by a rank. For tabs "A", "A (2)", "A" the third becomes "A (3)",
// because "A (2)" is already a real title.
void tab_a11y_name(const ed_state* ed, int32_t index, char* out, size_t size) {
    if (!size) return;
    out[0] = 0;
    if (index < 0 || index >= ed->tab_count || index >= ED_MAX_TABS) return;
    // Each tab up to `index` in turn, as every earlier one's name decides the next's.
    constexpr size_t k_room = sizeof ed->tabs[0].name + 16;
    // The 16 extra bytes hold any rank with its brackets, so no name is cut; a cut rank could
    // repeat the same text and keep the search below from ending.
    char given[ED_MAX_TABS][k_room];
    auto taken = [&](const char* name, int32_t upto) {
        for (int32_t t = 0; t < ed->tab_count; ++t)
            if (std::strcmp(ed->tabs[t].name, name) == 0) return true;
        for (int32_t t = 0; t < upto; ++t)
            if (std::strcmp(given[t], name) == 0) return true;
        return false;
    };
    for (int32_t i = 0; i <= index; ++i) {
        const char* name = ed->tabs[i].name;
        bool first = true;
        for (int32_t t = 0; t < i && first; ++t) first = std::strcmp(ed->tabs[t].name, name) != 0;
        // A rank another tab bears as its own name, or an earlier tab took, is skipped.
        std::snprintf(given[i], k_room, "%s", name);
        for (int32_t rank = 2; !first && taken(given[i], i); ++rank)
            std::snprintf(given[i], k_room, "%s (%d)", name, rank);
    }
    std::snprintf(out, size, "%s", given[index]);
}

// The one place where the bar is measured. Scrolling, the shown range and the new-tab menu all
// start from this result, so they agree on where tabs lie.
void tab_bar_layout(const ed_state* ed, ed_tab_bar* bar) {
    const ed_view_rect& v = ed->view_rects[1];
    bar->count = tabs_visible_list(ed, bar->visible);
    bar->w = tab_width(ed);
    float reserve = ed->compact ? 8 : 74;
    float right = v.x + v.w - reserve;
    // Every tab fits while the last one's right edge stays 28 pixels (the new-tab button)
    // inside the bar; else arrows at the bar's ends scroll it.
    int32_t fit = (int32_t)((v.w - reserve - 36) / bar->w);
    bar->arrows = bar->count > (fit < 1 ? 1 : fit);
    bar->x0 = v.x + (bar->arrows ? 8 + k_tab_arrow_w : 8);
    // Both arrows take room from the tabs, so the number that fits is counted again.
    if (bar->arrows) fit = (int32_t)((right - bar->x0 - k_tab_arrow_w - 28) / bar->w);
    if (fit < 1) fit = 1;
    bar->shown = bar->count < fit ? bar->count : fit;
    int32_t last_first = bar->count - bar->shown, first = ed->tab_first;
    if (first < 0) {  // not scrolled since a tab was selected: the part ending with it
        first = 0;
        // With 3 shown and the current tab at position 5, first becomes 3 and the bar shows
        // positions 3 to 5.
        for (int32_t i = 0; i < bar->count; ++i)
            if (bar->visible[i] == ed->current_tab && i >= bar->shown) first = i - bar->shown + 1;
    }
    // A stored scroll position can lie too far right once tabs close or the bar widens, so it is
    // limited here on every layout.
    bar->first = first > last_first ? last_first : first;
    bar->left_x = v.x + 4;
    bar->right_x = bar->x0 + (float)bar->shown * bar->w;
    bar->plus_x = bar->arrows ? bar->right_x + k_tab_arrow_w + 2 : bar->right_x;
    bar->plus = ed->dtab_served < 0 && ed->tab_count < ED_MAX_TABS && bar->plus_x + 28 <= right;
}

int32_t tabs_shown(const ed_state* ed, const int32_t* visible, int32_t n, int32_t* first) {
    ed_tab_bar bar;
    tab_bar_layout(ed, &bar);
    (void)visible;
    *first = bar.first;
    return n < bar.shown ? n : bar.shown;
}

void tab_bar_scroll(ed_state* ed, int32_t steps) {
    ed_tab_bar bar;
    tab_bar_layout(ed, &bar);
    // Steps count from the first tab really shown, since tab_first may be -1. Storing a value of 0
    // or more stops the bar from following the selection until tab_select sets -1 again.
    int32_t first = bar.first + steps, last_first = bar.count - bar.shown;
    ed->tab_first = first < 0 ? 0 : first > last_first ? last_first : first;
}

void tab_cycle(ed_state* ed, int32_t step) {
    int32_t visible[ED_MAX_TABS];
    int32_t n = tabs_visible_list(ed, visible);
    if (n < 2) return;
    int32_t at = 0;
    for (int32_t i = 0; i < n; ++i)
        if (visible[i] == ed->current_tab) at = i;
    // The remainder of a negative number is negative in C++, so n is added before the second one:
    // from position 0 of 4, a step of -1 gives 3.
    tab_select(ed, visible[((at + step) % n + n) % n]);
}

void plus_menu_pos(const ed_state* ed, float* x, float* y) {
    ed_tab_bar bar;
    tab_bar_layout(ed, &bar);
    float px = bar.plus_x;
    // The menu is taken as 260 wide and kept 4 pixels from the window's right edge: in a window
    // 1000 wide, a button at 800 moves it to 736.
    if (px + 260 > (float)ed->window_w - 4) px = (float)ed->window_w - 264;
    *x = px;
    *y = ed->view_rects[1].y + 40 - 2;
}
