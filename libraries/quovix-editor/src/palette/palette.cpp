// The palette view: the category column and the flyout, one long list with a header per
// category and a ready-made block per visible type. Flyout blocks never leave it: a press
// copies one into the current tab and drags the copy.
#include "palette/palette.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "access/access.h"
#include "dialogs/define.h"
#include "input/input.h"
#include "layout/layout.h"
#include "pointer/pointer.h"
#include "render/render.h"
#include "libdialog/libdialog.h"
#include "quovix/util/utf8.h"
#include "ui/ui.h"
#include "workspace/workspace.h"

namespace {

constexpr float k_column = 68;
constexpr float k_header = 40;
// The "Criar um Bloco" button's top within its 42-high entry: centred, clear of the
// category name above it.
constexpr float k_make_top = 5;
constexpr float k_button_h = 56;

const ed_view_rect& view(const ed_state* ed) { return ed->view_rects[0]; }

// The tree being filled this frame, or null.
qv_a11y_tree* tree_of(ed_state* ed) { return ed->a11y_frame ? ed->a11y_tree : nullptr; }

constexpr uint32_t k_offscreen = 1024;

float content_max(const ed_state* ed) { return std::max(0.0f, ed->fly_height - 60); }

// How far the flyout scrolls sideways: its widest block's right end, and a margin, past the
// column's width (a block wider than the column would hide its last inputs).
float content_max_x(const ed_state* ed, float column_w) {
    float right = 0;
    for (int32_t i = 0; i < ed->fly_count; ++i) {
        const ed_fly_entry& e = ed->fly_entries[i];
        const ed_pool& pool = ed->flyout.pool;
        if (e.kind != 2 || e.block < 0 || e.block >= pool.count || !pool.blocks[e.block].used)
            continue;
        right = std::max(right, pool.blocks[e.block].lx + pool.blocks[e.block].w + 12);
    }
    return std::max(0.0f, right - column_w);
}

void set_rgb(float out[4], int r, int g, int b) {
    out[0] = r / 255.f;
    out[1] = g / 255.f;
    out[2] = b / 255.f;
    out[3] = 1;
}

int32_t add_cat(ed_state* ed, const char* name, const char* prefix) {
    if (ed->cat_count >= ED_PALETTE_CATS) return -1;
    ed_palette_cat& c = ed->cats[ed->cat_count];
    std::memset(&c, 0, sizeof c);
    quovix::util::utf8_copy(c.name, sizeof c.name, name);
    quovix::util::utf8_copy(c.prefix, sizeof c.prefix, prefix);
    return ed->cat_count++;
}

// The flyout block entry under flyout point (fx, fy), the button entry as -2, or -1.
int32_t fly_hit(ed_state* ed, float fx, float fy) {
    for (int32_t i = 0; i < ed->fly_count; ++i) {
        const ed_fly_entry& e = ed->fly_entries[i];
        if (e.kind == 1 && fx >= 12 && fx < 162 && fy >= e.y + k_make_top &&
            fy < e.y + k_make_top + 32)
            return -2 - i;
        if (e.kind != 2) continue;
        // The block's own shape: the empty mouth of a C block is not the block.
        if (hit_one(&ed->flyout.pool, e.block, fx, fy) >= 0) return i;
    }
    return -1;
}

int32_t selected_cat(const ed_state* ed) {
    int32_t sel = 0;
    for (int32_t c = 0; c < ed->cat_count; ++c)
        if (ed->cats[c].y <= ed->fly_scroll + 16) sel = c;
    return sel;
}

// A rebuild moves the headers (a run's end lists its variables, a tab shows other blocks):
// the flyout goes on showing the category it showed, as far into it as before, so the
// highlighted category stays the one shown. `was` is that category's record before.
void keep_shown(ed_state* ed, const ed_palette_cat& was, float into) {
    int32_t found = -1;
    for (int32_t c = 0; c < ed->cat_count; ++c) {
        const ed_palette_cat& now = ed->cats[c];
        if (std::strcmp(now.name, was.name) != 0 || std::strcmp(now.prefix, was.prefix) != 0)
            continue;
        if (found < 0 || now.library == was.library) found = c;
        if (now.library == was.library) break;
    }
    if (found < 0) return;
    float y = ed->cats[found].y;
    // Not past its own end, where the next category would be highlighted.
    float end = found + 1 < ed->cat_count ? ed->cats[found + 1].y - 17 : ed->fly_height;
    float target = std::clamp(std::min(y + into, std::max(end, y - 16)), 0.0f, content_max(ed));
    float delta = target - ed->fly_scroll;
    ed->fly_scroll = target;
    ed_smooth& s = ed->anims[2];  // a wheel's glide goes on from the new place
    if (s.active) {
        s.from += delta;
        s.to += delta;
    }
}

// For the parameter reporter in a definition tab whose block has inputs, that block.
const ed_user_block* tab_inputs_of(const ed_state* ed, const qv_type_block* t) {
    if (std::strcmp(t->type_name, "Port.In") != 0) return nullptr;
    if (ed->current_tab < 0 || ed->current_tab >= ed->tab_count) return nullptr;
    const ed_tab& tab = ed->tabs[ed->current_tab];
    if (!tab.definition || tab.user_block < 0 || tab.user_block >= ed->user_count) return nullptr;
    const ed_user_block* ub = &ed->users[tab.user_block];
    return ub->n_in > 0 ? ub : nullptr;
}

void scroll_fly_to(ed_state* ed, float target) {
    ed->anims[2].active = 0;
    ed->fly_scroll = std::clamp(target, 0.0f, content_max(ed));
}

}  // namespace

void fly_push(ed_state* ed, ed_fly_entry entry) {
    if (ed->fly_count >= ed->fly_capacity) {
        int32_t cap = ed->fly_capacity ? ed->fly_capacity * 2 : 256;
        auto* p = (ed_fly_entry*)std::realloc(ed->fly_entries, (size_t)cap * sizeof entry);
        if (!p) return;
        ed->fly_entries = p;
        ed->fly_capacity = cap;
    }
    ed->fly_entries[ed->fly_count++] = entry;
}

// Creates the block; its place is set once the whole list is measured (rebuild).
void fly_add_block(ed_state* ed, int32_t cat, qv_type_block* type, const char* text, float* y) {
    ed_pool* pool = &ed->flyout.pool;
    int32_t b = blk_new(pool, type);
    if (b < 0) return;
    if (text) quovix::util::utf8_copy(pool->blocks[b].input_text[0], ED_INPUT_TEXT, text);
    top_add(pool, b);
    measure(ed, pool, b);
    float h = pool->blocks[b].h;
    place(pool, b, 12, *y);
    pool->blocks[b].x = 12;
    pool->blocks[b].y = *y;
    fly_push(ed, {2, cat, b, *y, h + 4});
    *y += h + 14;
}

void palette_rebuild(ed_state* ed) {
    qv_rt* rt = ed->runtime;
    bool had_cats = ed->cat_count > 0;
    ed_palette_cat shown{};
    if (had_cats) shown = ed->cats[selected_cat(ed)];
    float into = ed->fly_scroll - shown.y;
    ed->cat_count = 0;
    uint32_t libs = rt ? qv_rt_library_count(rt) : 0;
    for (uint32_t i = 0; i < libs && ed->cat_count < ED_PALETTE_CATS - 1; ++i) {
        qv_library* lib = qv_rt_library_at(rt, i);
        const qv_category* cat = lib ? qv_library_category(lib) : nullptr;
        if (!cat || !cat->name || !cat->name[0]) continue;
        int32_t c = add_cat(ed, cat->name, "");
        std::memcpy(ed->cats[c].fill, cat->color, sizeof cat->color);
        std::memcpy(ed->cats[c].border, cat->dark, sizeof cat->dark);
        ed->cats[c].library = lib;
    }
    ed->cat_user = add_cat(ed, "Meus Blocos", "");
    set_rgb(ed->cats[ed->cat_user].fill, 255, 102, 128);
    set_rgb(ed->cats[ed->cat_user].border, 255, 51, 85);
    uint32_t types = rt ? qv_rt_type_count(rt) : 0;
    for (uint32_t i = 0; i < types && ed->cat_count < ED_PALETTE_CATS; ++i) {
        qv_type_block* t = qv_rt_type_at(rt, i);
        if (!t || !t->type_name || type_hidden(ed, t) || cat_of_type(ed, t) >= 0) continue;
        const char* dot = std::strchr(t->type_name, '.');
        size_t len = dot ? (size_t)(dot - t->type_name) : std::strlen(t->type_name);
        char prefix[32];
        len = std::min(len, sizeof prefix - 1);
        std::memcpy(prefix, t->type_name, len);
        prefix[len] = 0;
        int32_t c = add_cat(ed, prefix, prefix);
        set_rgb(ed->cats[c].fill, 15, 189, 140);
        set_rgb(ed->cats[c].border, 11, 142, 105);
    }

    ed_pool* pool = &ed->flyout.pool;
    for (int32_t i = 0; i < pool->count; ++i)
        if (pool->blocks[i].used) free_tree(nullptr, pool, i);
    pool->tops_count = 0;
    ed->fly_count = 0;
    float y = 8;
    qv_type_block* get = rt ? qv_rt_find_type(rt, "Variables.Get") : nullptr;
    int32_t var_cat = get ? cat_of_type(ed, get) : -1;
    for (int32_t c = 0; c < ed->cat_count; ++c) {
        ed->cats[c].y = y;
        fly_push(ed, {0, c, -1, y, 34});
        y += 34;
        if (c == ed->cat_user) {
            fly_push(ed, {1, c, -1, y, 42});
            y += 42;
        }
        for (uint32_t i = 0; i < types; ++i) {
            qv_type_block* t = qv_rt_type_at(rt, i);
            if (!t || type_hidden(ed, t) || cat_of_type(ed, t) != c) continue;
            const ed_user_block* ub = tab_inputs_of(ed, t);
            if (!ub) {
                fly_add_block(ed, c, t, nullptr, &y);
                continue;
            }
            // A body reads an input as often as it needs: one reporter per input.
            for (int32_t k = 0; k < ub->n_in && k < ED_USER_PORTS; ++k)
                fly_add_block(ed, c, t, ub->in_names[k], &y);
        }
        if (c == var_cat)
            for (int32_t v = 0; v < qv_vars_global_count(); ++v)
                fly_add_block(ed, c, get, qv_vars_global_name(v), &y);
        y += 10;
    }
    ed->fly_height = y;
    if (had_cats) keep_shown(ed, shown, into);
}

float cat_row_h(const ed_state* ed, float h) {
    if (ed->cat_count == 0) return 58;
    return std::min(58.0f, std::max(44.0f, (h - 96) / (float)ed->cat_count));
}

void cat_scroll_by(ed_state* ed, float dy) {
    float v = cat_row_h(ed, view(ed).h);
    float max = std::max(0.0f, ed->cat_count * v - (view(ed).h - 96));
    ed->cat_scroll = std::clamp(ed->cat_scroll + dy, 0.0f, max);
}

void spawn_from_fly(ed_state* ed, int32_t entry, float px, float py) {
    ed_tab* tab = cur_tab(ed);
    if (!tab || entry < 0 || entry >= ed->fly_count || ed->fly_entries[entry].kind != 2) return;
    ed_block* src = blk_at(&ed->flyout.pool, ed->fly_entries[entry].block);
    if (!src) return;
    float bx = src->lx, by = src->ly;
    int32_t c = copy_whole(ed, &ed->flyout.pool, ed->fly_entries[entry].block, &tab->pool, false);
    if (c < 0) return;
    top_add(&tab->pool, c);
    const ed_view_rect& v = view(ed);
    const ed_view_rect& s = ed->view_rects[1];
    float z = tab_zoom(tab);
    ed->grab_x = (px - (v.x + k_column + bx - ed->fly_scroll_x)) * z;
    ed->grab_y = (py - (v.y + k_header + by - ed->fly_scroll)) * z;
    ed_block& b = tab->pool.blocks[c];
    b.x = (px - ed->grab_x - s.x) / z + tab->scroll_x;
    b.y = (py - ed->grab_y - s.y - 40) / z + tab->scroll_y;
    ed->drag_block = c;
    mark_drag(&tab->pool, c, true);
    ed->drag_mode = ED_DRAG_STACK;
    ed->snap_kind = ED_SNAP_NONE;
    ed->snap_block = -1;
    if (ed->compact_palette) {
        ed->compact_palette = 0;
        lay_compute(ed);
    }
    layout_tab(ed, &tab->pool);
}

bool palette_press(ed_state* ed, float x, float y) {
    const ed_view_rect& v = view(ed);
    if (!v.shown || x < v.x || x >= v.x + v.w || y < v.y + k_header || y >= v.y + v.h) return false;
    ed->pal_press_y = y;
    if (x < v.x + k_column) {
        if (y >= v.y + v.h - k_button_h) {
            libman_show(ed);
            return true;
        }
        float row = cat_row_h(ed, v.h);
        ed->pal_pressed = (int32_t)((y - v.y - k_header + ed->cat_scroll) / row);
        ed->pal_on_cats = 1;
        ed->pal_press_scroll = ed->cat_scroll;
        ed->drag_mode = ED_DRAG_PALETTE;
        return true;
    }
    float fx = x - (v.x + k_column) + ed->fly_scroll_x, fy = y - (v.y + k_header) + ed->fly_scroll;
    int32_t hit = fly_hit(ed, fx, fy);
    if (hit <= -2) {
        ed_tab* tab = cur_tab(ed);
        dlg_open(ed, -1);
        ed->dlg.in_place = tab && tab->cls == ED_TAB_BLOCKS && !tab->definition;
        return true;
    }
    if (hit >= 0 && !ed->compact) {
        spawn_from_fly(ed, hit, x, y);
        return true;
    }
    ed->pal_pressed = hit;
    ed->pal_on_cats = 0;
    ed->pal_press_scroll = ed->fly_scroll;
    ed->press_x = x;
    ed->press_y = y;
    ed->drag_mode = ED_DRAG_PALETTE;
    return true;
}

void palette_motion(ed_state* ed, float x, float y) {
    if (ed->drag_mode == ED_DRAG_PALETTE) {
        float dx = x - ed->press_x, dy = y - ed->pal_press_y;
        if (ed->pal_on_cats) dx = 0;
        if (std::fabs(dx) + std::fabs(dy) <= 6) return;
        if (!ed->pal_on_cats && ed->pal_pressed >= 0 && std::fabs(dx) > 0.8f * std::fabs(dy)) {
            spawn_from_fly(ed, ed->pal_pressed, ed->press_x, ed->pal_press_y);
            return;
        }
        ed->drag_mode = ED_DRAG_PALETTE_SCROLL;
        ed->anims[2].active = ed->anims[3].active = 0;
    }
    if (ed->drag_mode != ED_DRAG_PALETTE_SCROLL) return;
    if (ed->pal_on_cats) {
        ed->cat_scroll = ed->pal_press_scroll;
        cat_scroll_by(ed, -(y - ed->pal_press_y));
    } else {
        ed->fly_scroll =
            std::clamp(ed->pal_press_scroll - (y - ed->pal_press_y), 0.0f, content_max(ed));
    }
}

void palette_release(ed_state* ed, float, float) {
    if (ed->drag_mode == ED_DRAG_PALETTE && ed->pal_on_cats && ed->pal_pressed >= 0 &&
        ed->pal_pressed < ed->cat_count) {
        scroll_fly_to(ed, ed->cats[ed->pal_pressed].y - 4);
        if (ed->compact) {
            ed->compact_palette = 1;
            lay_compute(ed);
        }
    }
    ed->pal_pressed = -1;
}

bool palette_wheel(ed_state* ed, float x, float y, float dx, float dy) {
    const ed_view_rect& v = view(ed);
    if (!v.shown || x < v.x || x >= v.x + v.w || y < v.y + k_header || y >= v.y + v.h) return false;
    if (x >= v.x + k_column && (dx != 0 || ed->shift_held)) {
        // Sideways (a sideways wheel, or Shift with the wheel) over the flyout.
        float d = dx != 0 ? dx : dy;
        ed->fly_scroll_x =
            std::clamp(ed->fly_scroll_x - d * 48, 0.0f, content_max_x(ed, v.w - k_column));
        return true;
    }
    if (x < v.x + k_column) {
        ed_smooth& s = ed->anims[3];
        float row = cat_row_h(ed, v.h);
        float max = std::max(0.0f, ed->cat_count * row - (v.h - 96));
        float target = std::clamp((s.active ? s.to : ed->cat_scroll) - dy * 48, 0.0f, max);
        sa_start(ed, &s, ed->cat_scroll, target, &ed->cat_scroll);
    } else {
        ed_smooth& s = ed->anims[2];
        float target =
            std::clamp((s.active ? s.to : ed->fly_scroll) - dy * 48, 0.0f, content_max(ed));
        sa_start(ed, &s, ed->fly_scroll, target, &ed->fly_scroll);
    }
    return true;
}

void palette_draw(ed_state* ed, qv_renderable* list) {
    const ed_view_rect& v = view(ed);
    if (!v.shown) return;
    const float grey[4] = {87 / 255.f, 94 / 255.f, 117 / 255.f, 1};
    float fw = v.w - k_column;
    // A narrower column or another category keeps no scroll past its widest block.
    ed->fly_scroll_x = std::clamp(ed->fly_scroll_x, 0.0f, content_max_x(ed, fw));
    if (fw >= 2) {
        float fx = v.x + k_column, fy = v.y + k_header;
        qv_draw_fill_rect(list, fx, fy, fw, v.h - k_header, 249 / 255.f, 249 / 255.f, 249 / 255.f,
                          1);
        qv_draw_fill_rect(list, v.x + v.w - 1, fy, 1, v.h - k_header, 217 / 255.f, 217 / 255.f,
                          217 / 255.f, 1);
        clip_set(ed, list, fx, fy, fw, v.h - k_header);
        qv_a11y_push(tree_of(ed), QV_A11Y_GROUP, "Paleta", fx, fy, fw, v.h - k_header);
        // The header, the column and its button are drawn after the flyout and keep their
        // room in the part's: an entry that does not fit whole in what is left is taken back
        // and published as not shown, never cut.
        uint32_t ceiling = std::min(draw_ceiling(), (uint32_t)QV_DRAW_MAX_COMMANDS);
        uint32_t after = 16 + 4 * (uint32_t)std::max(ed->cat_count, 0);
        uint32_t room_end = ceiling > after ? ceiling - after : 0;
        bool full = false;
        float top = ed->fly_scroll, bottom = ed->fly_scroll + v.h - k_header;
        for (int32_t i = 0; i < ed->fly_count; ++i) {
            const ed_fly_entry& e = ed->fly_entries[i];
            if (e.y + e.h < top || e.y > bottom) continue;
            uint32_t at = list->count;
            int32_t first_node = tree_of(ed) ? qv_a11y_count(tree_of(ed)) : 0;
            float ey = fy - ed->fly_scroll + e.y;
            if (e.kind == 0) {
                if (!full)
                    qv_draw_text_font(list, ed->cats[e.cat].name, QV_FONT_MEDIUM, fx + 12,
                                      ey + 0.55f * e.h, 14, grey[0], grey[1], grey[2], 1);
            } else if (e.kind == 1) {
                float by = ey + k_make_top;
                bool hover = ed->pointer_x >= fx + 12 && ed->pointer_x < fx + 162 &&
                             ed->pointer_y >= by && ed->pointer_y < by + 32;
                if (!full && ed_widgets_bound())
                    m3_button(list, 0, "Criar um Bloco", 0xE145, hover, fx + 12, by, 150, 32,
                              {0.4f, 0.45f, 0.95f, 1}, COL_WHITE);
                qv_a11y_tree* tree = tree_of(ed);
                int32_t node =
                    qv_a11y_add(tree, QV_A11Y_BUTTON, "Criar um Bloco", fx + 12, by, 150, 32);
                qv_a11y_set_actions(tree, node, QV_A11Y_ACTIVATE);
            } else {
                float bx = fx - ed->fly_scroll_x;
                if (!full)
                    render_block(ed, list, &ed->flyout.pool, e.block, bx, fy - ed->fly_scroll);
                // A click on a palette block puts nothing anywhere: it is only dragged.
                ax_block(ed, &ed->flyout.pool, e.block, QV_A11Y_DRAG, bx, fy - ed->fly_scroll);
            }
            // Taken back, the flyout's clip is the one in force again, as the block left it.
            full = full || list->count > room_end;
            if (full) {
                list->count = std::min(list->count, at);
                if (qv_a11y_tree* tree = tree_of(ed))
                    for (int32_t n = first_node; n < qv_a11y_count(tree); ++n)
                        qv_a11y_add_states(tree, n, k_offscreen);
            }
        }
        qv_a11y_pop(tree_of(ed));
        clip_clear(ed, list);
    }
    qv_draw_fill_rect(list, v.x, v.y, v.w, k_header, 1, 1, 1, 1);
    qv_draw_fill_rect(list, v.x, v.y + 39, v.w, 1, 217 / 255.f, 217 / 255.f, 217 / 255.f, 1);
    qv_draw_text_font(list, "Blocos", QV_FONT_MEDIUM, v.x + 16, v.y + 20, 14, grey[0], grey[1],
                      grey[2], 1);
    // Category column.
    qv_draw_fill_rect(list, v.x, v.y + k_header, k_column, v.h - k_header, 1, 1, 1, 1);
    qv_draw_fill_rect(list, v.x + 67, v.y + k_header, 1, v.h - k_header, 217 / 255.f, 217 / 255.f,
                      217 / 255.f, 1);
    cat_scroll_by(ed, 0);
    float row = cat_row_h(ed, v.h);
    float o = row >= 56 ? 32 : 32 * row / 56;
    float u = row >= 56 ? 12 : (row / 56 < 0.85f ? 11 : (row >= 48 ? 12 : 11));
    float r = row >= 56 ? 8 : (row / 56 < 0.85f ? 6.8f : 8 * row / 56);
    int32_t sel = selected_cat(ed);
    clip_set(ed, list, v.x, v.y + k_header, 67, v.h - k_header - k_button_h);
    qv_a11y_tree* tree = tree_of(ed);
    qv_a11y_push(tree, QV_A11Y_LIST, "Categorias", v.x, v.y + k_header, 67,
                 v.h - k_header - k_button_h);
    const float top = v.y + k_header, bottom = v.y + v.h - k_button_h;
    for (int32_t i = 0; i < ed->cat_count; ++i) {
        float rt = v.y + k_header + i * row - ed->cat_scroll;
        // A row the clip cuts is published as the part that shows, so that a press at its
        // point lands on it and not on the head or the "Adicionar extensão" button; with
        // less than half of it shown it counts as out of view and is scrolled in first.
        float seen_top = std::max(rt, top), seen_bottom = std::min(rt + row, bottom);
        bool off = seen_bottom - seen_top < row / 2;
        int32_t node = off ? qv_a11y_add(tree, QV_A11Y_ITEM, ed->cats[i].name, v.x, rt, 67, row)
                           : qv_a11y_add(tree, QV_A11Y_ITEM, ed->cats[i].name, v.x, seen_top, 67,
                                         seen_bottom - seen_top);
        qv_a11y_set_actions(tree, node, QV_A11Y_ACTIVATE);
        if (i == selected_cat(ed)) qv_a11y_add_states(tree, node, QV_A11Y_SELECTED);
        if (off) qv_a11y_add_states(tree, node, k_offscreen);
        if (rt + row < top || rt > bottom) continue;
        float t = rt + (row - o - u - 4) / 2;
        bool hover = ed->pointer_x >= v.x && ed->pointer_x < v.x + 67 && ed->pointer_y >= rt &&
                     ed->pointer_y < rt + row;
        if (i == sel)
            qv_draw_fill_rrect(list, v.x + 8, t, 52, o, o / 2, 217 / 255.f, 227 / 255.f,
                               242 / 255.f, 1);
        else if (hover)
            qv_draw_fill_rrect(list, v.x + 8, t, 52, o, o / 2, grey[0], grey[1], grey[2], 0.08f);
        const float* f = ed->cats[i].fill;
        qv_draw_fill_circle(list, v.x + 34, t + o / 2, r, f[0], f[1], f[2], f[3]);
        // A name wider than the column is shortened with "…" rather than cut at both ends,
        // measured in the medium face it is drawn in, centred inside the 67-pixel column.
        char name[sizeof ed->cats[i].name + 4];
        if (ed_widgets_bound())
            fit_text(name, sizeof name, ed->cats[i].name, u, 66, QV_FONT_MEDIUM);
        else
            quovix::util::utf8_copy(name, sizeof name, ed->cats[i].name);
        float w = ed_widgets_bound() ? text_width_face(name, QV_FONT_MEDIUM, u)
                                     : qv_measure_text(name, u);
        float c = i == sel ? 87 / 255.f : 150 / 255.f;
        qv_draw_text_font(list, name, QV_FONT_MEDIUM, v.x + 34 - w / 2, t + o + 4 + u / 2, u, c,
                          i == sel ? 94 / 255.f : 155 / 255.f, i == sel ? 117 / 255.f : 175 / 255.f,
                          1);
    }
    qv_a11y_pop(tree);
    clip_clear(ed, list);
    float by = v.y + v.h - k_button_h;
    qv_draw_fill_rect(list, v.x, by, 67, k_button_h, 1, 1, 1, 1);
    bool hover = ed->pointer_x >= v.x + 11 && ed->pointer_x < v.x + 57 && ed->pointer_y >= by + 5 &&
                 ed->pointer_y < by + 51;
    qv_draw_fill_rrect(list, v.x + 11, by + 5, 46, 46, 12, hover ? 0.93f : 0.97f,
                       hover ? 0.94f : 0.97f, hover ? 0.98f : 0.98f, 1);
    int32_t add = qv_a11y_add(tree, QV_A11Y_BUTTON, "Adicionar extensão", v.x + 11, by + 5, 46, 46);
    qv_a11y_set_actions(tree, add, QV_A11Y_ACTIVATE);
    if (ed_widgets_bound())
        qv_ed_w.icon(list, 0xE03C, false, v.x + 34, by + 28, 24, {grey[0], grey[1], grey[2], 1});
}
