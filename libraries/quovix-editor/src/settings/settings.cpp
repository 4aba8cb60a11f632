// The settings dialog's state and actions. A value is edited at its full stored length in a
// heap buffer of its own: the panel's 256-byte field would cut longer values on Enter.
#include "settings/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "access/access.h"
#include "menu/menu.h"
#include "qv_environ.h"
#include "textedit/textedit.h"
#include "ui/ui.h"

namespace {

// Keeps the settings dialog: a click, key or text first picks the field being edited, then changes
// either that field or the settings store, and each frame is drawn anew from the same state. At
// most one of path, value and new key name is edited at a time. A value is typed into one heap
// buffer shared by the process and reaches the store on Enter; the file is written only by an
// export. Clicking and drawing compute their rectangles separately from the same numbers, so a
// change of layout has to be made in both.
constexpr float k_row = 40;
// Pixels per wheel step: 48 over rows of 40 moves the list by 1.2 rows.
constexpr float k_wheel = 48;
constexpr size_t k_room = 4096;  // bytes a value may grow while it is edited

constexpr qv_ed_col COL_UI_BG = {229 / 255.f, 240 / 255.f, 1, 1};
constexpr qv_ed_col COL_BORDER = {217 / 255.f, 217 / 255.f, 217 / 255.f, 1};
constexpr qv_ed_col COL_TAB_OFF = {217 / 255.f, 227 / 255.f, 242 / 255.f, 1};
constexpr qv_ed_col COL_UNSET = {1, 215 / 255.f, 215 / 255.f, 1};

// Kept between edits and reused by the next one. Growing it can move it, so a text editor attached
// to the old address has to be pointed at the new one.
char* s_value = nullptr;
size_t s_value_cap = 0;

// The one switch between the two layouts. Drawing, hit tests and scroll limits ask it, so that
// they agree on the same window width.
bool narrow(const ed_state* ed) { return ed->window_w < 640; }

// Header 64, switch 40 and field panel 64 end at 168; 6 more give 174. In a narrow window the
// buttons go under the field, the panel is 116 high, and the sum is 226.
float list_top(const ed_state* ed) { return narrow(ed) ? 226.0f : 174.0f; }

// What a list without rows shows in their place: the line saying so, its left edge and
// centre line.
constexpr const char* k_none = "Nenhuma configuracao. Use \"+ Nova\".";
constexpr float k_none_size = 13;
void none_line(const ed_state* ed, float* x, float* cy) {
    *x = narrow(ed) ? 12 : 40;
    *cy = list_top(ed) + 24;
}

// The list's height down to the end of its first row shown whole: the toasts leave it, so a
// row stays to be seen and pressed whatever messages stand. A list without rows keeps the
// line that says so.
float first_whole_row(const ed_state* ed) {
    const ed_settings_panel& s = ed->settings;
    // The row for a new key name counts as a row, so an empty store with that row open is not an
    // empty list.
    int32_t rows = qv_environ_count() + (s.new_key_editing ? 1 : 0);
    if (rows == 0) {
        float x, cy;
        none_line(ed, &x, &cy);
        // The line is centred 24 below the list's top, so the result is 24 + 0.7 * 13 = 33.1.
        return cy + 0.7f * k_none_size - list_top(ed);
    }
    // Rounds up to the first row whose top is not scrolled away, but no further than the last.
    // With scroll 50 and five rows, ceil(1.25) is 2; that row ends at 3 * 40 - 50 = 70 below the
    // list's top. Scrolled beyond the content, the result is held at 0.
    float first = std::min(std::ceil((float)s.scroll / k_row), (float)rows - 1);
    return std::max((first + 1) * k_row - (float)s.scroll, 0.f);
}

// Where the list ends: above the band the toasts take at the window's bottom.
float list_bottom(ed_state* ed) { return toast_band(ed, list_top(ed), first_whole_row(ed)); }

// Starts editing the selected row's value with room to grow beyond what it holds.
bool value_begin(const char* text) {
    // The terminator comes out of k_room. The text must not lie inside s_value, as realloc may
    // move that buffer before the copy is made.
    size_t need = std::strlen(text) + k_room;
    if (need > s_value_cap) {
        char* grown = static_cast<char*>(std::realloc(s_value, need));
        // The old buffer is still valid after a failed realloc, so s_value and its capacity are
        // left as they were.
        if (!grown) return false;
        s_value = grown;
        s_value_cap = need;
    }
    std::memcpy(s_value, text, std::strlen(text) + 1);
    return true;
}

void value_start(ed_state* ed, int32_t row) {
    ed_settings_panel& s = ed->settings;
    // Has to be read before the fields below change: it tells whether this same row was already
    // being edited.
    bool again = s.value_editing && s.selected == row;
    const char* value = qv_environ_value_at(row);
    // Runs before the selection changes, so running out of memory leaves the dialog in its
    // previous state.
    if (!value_begin(value ? value : "")) {
        ed_status(ed, false, "Falha ao editar: sem memória");
        return;
    }
    s.selected = row;
    s.value_editing = 1;
    s.path_editing = 0;
    s.new_key_editing = 0;
    // s.value is a shortened mirror; the text that Enter stores comes from s_value.
    quovix::util::utf8_copy(s.value, sizeof s.value, s_value);
    if (!again) te_start_selected(ed, s_value);  // typing replaces the value it starts with
}

// The index is good only until the store changes, as adding or removing a key may shift the rows.
// Gives -1 when the key is not there.
int32_t find_key(const char* key) {
    for (int i = 0; i < qv_environ_count(); ++i)
        if (std::strcmp(qv_environ_key(i), key) == 0) return i;
    return -1;
}

// Puts the list back at its start, ending a scroll under way.
void scroll_reset(ed_state* ed) {
    ed->settings.scroll = 0;
    // The animation slot settings_scroll_m uses for this list; left active, it could carry the
    // list away from the start again.
    ed->anims[5].active = 0;
}

// The rows' height less the visible height, plus 24 spare pixels: 198 is the wide layout's top of
// 174 + 24, and the 52 makes up for the narrow top of 226. Twenty rows in a wide window with the
// list ending at 720 give 800 - 720 + 198 = 278. A list that fits gives a negative number,
// returned as 0.
float scroll_max(ed_state* ed) {
    const ed_settings_panel& s = ed->settings;
    float content = qv_environ_count() * k_row + (s.new_key_editing ? k_row : 0) +
                    (narrow(ed) ? 52 : 0) - list_bottom(ed) + 198;
    return content > 0 ? content : 0;
}

}  // namespace

// Gives "" before the first edit, never null. The pointer holds only until the buffer next grows.
const char* settings_value_text(void) { return s_value ? s_value : ""; }

bool settings_is_open(const ed_state* ed) { return ed && ed->settings.open; }

// The file the dialog saves to. A path that does not fit the field is left out, never cut:
// a cut path names another file.
void settings_sync_path(ed_state* ed) {
    ed_settings_panel& s = ed->settings;
    const char* env = qv_environ_env_path();
    // With the switch on but the variable unset or empty, the configuration path below is used.
    if (s.use_environment && env && env[0]) {
        size_t n = std::strlen(env);
        // A length equal to the field's size is too long as well, because the terminator needs a
        // byte.
        if (n >= sizeof s.path) n = 0;
        std::memcpy(s.path, env, n);
        s.path[n] = '\0';
        return;
    }
    qv_environ_config_path(s.path, sizeof s.path);
}

// Starts with no selection and no edit, and looks the path up again, so a path typed last time is
// gone. The environment switch keeps its setting. The library manager, the prompt and the menu are
// closed.
void settings_show(ed_state* ed) {
    ed_settings_panel& s = ed->settings;
    s.open = 1;
    s.selected = -1;
    s.path_editing = s.value_editing = s.new_key_editing = 0;
    scroll_reset(ed);
    settings_sync_path(ed);
    ed->libman.open = 0;
    ed->prompt_open = 0;
    ed->menu_open = 0;
}

// A null or empty path means the one in the field.
bool settings_export(ed_state* ed, const char* path) {
    const char* target = path && path[0] ? path : ed->settings.path;
    // Start-up could not import this file, so the store lacks what it holds and writing would
    // replace it. The test also compares device and inode, so another name for the same file is
    // refused too.
    if (ed_settings_unread(target)) {
        ed_status(ed, false, "Falha ao salvar: %s não foi lido ao iniciar",
                  ed_cut<200>(target).text);
        return false;
    }
    if (qv_environ_export_csv_meta(target, "arquivo_config", target)) {
        ed_status(ed, true, "Configuracoes salvas (CSV): %s", ed_cut<200>(target).text);
        return true;
    }
    ed_status(ed, false, "Falha ao salvar: %s", ed_cut<200>(qv_environ_last_error()).text);
    return false;
}

// Gives one button's rectangle for both drawing and hit tests. All three widths are needed
// whichever is asked for, since each button's place depends on those to its right. Ending at 1240
// with widths of 150, "Nova" starts at 1090, "Exportar CSV" at 928 and "Salvar" at 766.
void settings_btn_rect(const ed_state* ed, int32_t index, float out[4]) {
    static const char* const labels[3] = {"Salvar", "Exportar CSV", "Nova"};
    bool n = narrow(ed);
    float right = (float)ed->window_w - (n ? 12 : 40);
    float y = n ? 168 : 116;
    float widths[3];
    for (int k = 0; k < 3; ++k)
        widths[k] = te_span_w(labels[k], 0, (int32_t)std::strlen(labels[k]), 14) * 1.04f + 66;
    // Right-aligned, "Salvar" leftmost: walk from the right edge.
    float x = right;
    for (int k = 2; k >= 0; --k) {
        x -= widths[k];
        if (k == index) {
            out[0] = x;
            out[1] = y;
            out[2] = widths[k];
            out[3] = 40;
            return;
        }
        x -= 12;
    }
    // An index outside 0 to 2 gets an empty rectangle, which no click can fall into.
    out[0] = out[1] = out[2] = out[3] = 0;
}

// Works down the window in bands: header to 64, switch to 104, then the list from 168 or 220, and
// between them the path field and buttons. A band handles its click and returns, so the tests
// depend on this order.
void settings_click(ed_state* ed, float x, float y) {
    ed_settings_panel& s = ed->settings;
    bool n = narrow(ed);
    if (y < 64) {
        // Closing drops the edit under way without storing it. The rest of the header does
        // nothing.
        if (x < 170) s.open = s.path_editing = s.value_editing = s.new_key_editing = 0;
        return;
    }
    // The full width of the band toggles the switch, not just its box. The path is then looked up
    // again, replacing one that was typed.
    if (y < 104) {
        s.use_environment = !s.use_environment;
        settings_sync_path(ed);
        return;
    }
    if (y >= (n ? 220 : 168)) {
        float top = list_top(ed);
        if (y >= list_bottom(ed)) return;  // the toasts' band: no row lies there
        // A click on the new key's own row leaves that edit as it is.
        if (s.new_key_editing && y >= top - s.scroll && y < top - s.scroll + k_row) return;
        // Where row 0 would start. With top 174 and scroll 50 that is 124, so a click at y = 200
        // gives 76 / 40, row 1.
        float first = top + (s.new_key_editing ? k_row : 0) - s.scroll;
        int32_t row = (int32_t)((y - first) / k_row);
        // The cast rounds toward zero, so a click 10 pixels above the first row would also compute
        // row 0; comparing y with first rules that out.
        if (y >= first && row >= 0 && row < qv_environ_count()) {
            value_start(ed, row);
        } else {
            s.selected = -1;
            // Ends the edit without storing it.
            s.value_editing = 0;
        }
        return;
    }
    float save[4];
    settings_btn_rect(ed, 0, save);
    float field_x = n ? 12 : 40;
    float field_w = n ? (float)ed->window_w - 24 : save[0] - 20 - 40;
    if (x >= field_x && x < field_x + field_w && y >= 116 && y < 156) {
        // The first click selects the whole path; later clicks in the field must not restart the
        // edit.
        if (!s.path_editing) te_start_selected(ed, s.path);
        s.path_editing = 1;
        s.value_editing = s.new_key_editing = 0;
        return;
    }
    // Only the editing ends; the typed path stays in the field and is the one the buttons below
    // save to.
    s.path_editing = 0;
    for (int32_t k = 0; k < 3; ++k) {
        float r[4];
        settings_btn_rect(ed, k, r);
        if (x < r[0] || x >= r[0] + r[2] || y < r[1] || y >= r[1] + r[3]) continue;
        // The first two buttons do the same: both write to the path in the field.
        if (k < 2) {
            settings_export(ed, s.path);
        } else {
            s.new_key[0] = 0;
            s.new_key_editing = 1;
            s.value_editing = 0;
            s.selected = -1;
            // The row for the name sits at the list's start, so the list goes back there to show
            // it.
            scroll_reset(ed);
        }
        return;
    }
}

// Key 1 backs out one step at a time: first the new key name, then the value edit, then the
// dialog. Key 2 confirms. Other keys go to the field being edited, with the new name ahead of the
// value and the value ahead of the path.
void settings_key(ed_state* ed, int32_t key) {
    ed_settings_panel& s = ed->settings;
    if (key == 1) {
        if (s.new_key_editing) {
            s.new_key_editing = 0;
            s.new_key[0] = 0;
        } else if (s.value_editing) {
            s.value_editing = 0;
        } else {
            s.open = 0;
            s.path_editing = 0;
        }
        return;
    }
    if (s.new_key_editing) {
        // An empty name is not confirmed; the key is handed to the text field like any other.
        if (key == 2 && s.new_key[0]) {
            qv_environ_set(s.new_key, "");
            s.new_key_editing = 0;
            scroll_reset(ed);
            // Looked up by name after it is stored, as its position is the store's to decide.
            int32_t row = find_key(s.new_key);
            if (row >= 0) {
                value_start(ed, row);
            } else {
                // The store is full: the key lives only in the environment.
                s.selected = -1;
            }
            return;
        }
        te_key(ed, s.new_key, sizeof s.new_key, key, false);
        return;
    }
    if (s.value_editing && s.selected >= 0) {
        if (key == 2) {
            const char* k = qv_environ_key(s.selected);
            // Stores the whole buffer, not the shortened s.value.
            if (k && k[0]) qv_environ_set(k, settings_value_text());
            s.value_editing = 0;
            return;
        }
        if (s_value) te_key(ed, s_value, s_value_cap, key, false);
        quovix::util::utf8_copy(s.value, sizeof s.value, settings_value_text());
        return;
    }
    // A key the path field does not take goes on to the removal below.
    if (s.path_editing && te_key(ed, s.path, sizeof s.path, key, false)) return;
    // Reached with no value or new name being edited. Enter or Esc ends a value edit but keeps the
    // row selected, so the row can be removed after that.
    if (key == 4 && s.selected >= 0 && s.selected < qv_environ_count()) {
        qv_environ_unset(qv_environ_key(s.selected));
        // The index would now point at whichever row moved into its place.
        s.selected = -1;
    }
}

// Picks the field in the same order as settings_key. With nothing being edited the text is
// dropped.
void settings_text(ed_state* ed, const char* text) {
    ed_settings_panel& s = ed->settings;
    if (!text) return;
    if (s.new_key_editing) {
        te_insert(ed, s.new_key, sizeof s.new_key, text, false);
    } else if (s.value_editing) {
        if (!s_value) return;
        // Keep room to grow: a paste longer than what is left widens the buffer first.
        size_t len = std::strlen(s_value), add = std::strlen(text);
        // The 1 is the terminator. With a 4-byte value in a 4100-byte buffer, a 5000-byte paste
        // needs 5005, so the buffer grows to 4 + 5000 + 4096 = 9100.
        if (len + add + 1 > s_value_cap) {
            // Compared before realloc, because the old address may no longer be used afterwards.
            bool attached = ed->te.buffer == s_value;
            char* grown = static_cast<char*>(std::realloc(s_value, len + add + k_room));
            // The paste is dropped, while the text typed so far stays whole in the old buffer.
            if (!grown) return;
            s_value = grown;
            s_value_cap = len + add + k_room;
            // Without this the text editor would go on writing to memory that realloc may have
            // released.
            if (attached) ed->te.buffer = s_value;
        }
        te_insert(ed, s_value, s_value_cap, text, false);
        quovix::util::utf8_copy(s.value, sizeof s.value, s_value);
    } else if (s.path_editing) {
        te_insert(ed, s.path, sizeof s.path, text, false);
    }
}

void settings_scroll_m(ed_state* ed, float wheel) {
    ed_settings_panel& s = ed->settings;
    ed_smooth& anim = ed->anims[5];
    // A scroll under way goes on from where it is heading.
    float from = anim.active ? anim.to : (float)s.scroll;
    // A positive wheel moves toward the start. From 0, two steps of -1 in quick succession head
    // for 48 and then 96, however far the first has got. Rounded because s.scroll holds whole
    // pixels.
    float target = std::round(std::clamp(from - wheel * k_wheel, 0.0f, scroll_max(ed)));
    if (ed->reduce_motion || ed->modal_touch_drag) {
        anim.active = 0;
        s.scroll = (int32_t)target;
        return;
    }
    anim = {1, (float)s.scroll, target, ed->frame_ms ? ed->frame_ms : 1};
}

void fs_header(ed_state* ed, qv_renderable* list, const char* title) {
    qv_ed_w.fill_rect(list, 0, 0, (float)ed->window_w, 64, COL_MENU);
    // The highlight covers the same 170 by 64 area that settings_click takes as the way back.
    if (qv_ed_w.in_rect(ed->pointer_x, ed->pointer_y, 0, 0, 170, 64))
        qv_ed_w.fill_circle(list, 36, 32, 18, {1, 1, 1, 0.16f});
    qv_ed_w.ripple(list, 18, 14, 36, 36, 18, COL_WHITE);
    qv_ed_w.icon(list, 0xE5C4, false, 36, 32, 20, COL_WHITE);
    qv_ed_w.text_c(list, title, 72, 32, COL_WHITE, 22);
}

// Draws from back to front and fills the accessibility tree along the way. Nothing may return
// between the pushes of dialog and list and the two pops at the end, or the tree would be left
// unbalanced.
void settings_render(ed_state* ed, qv_renderable* list) {
    ed_settings_panel& s = ed->settings;
    if (!s.open || !ed_widgets_bound()) return;
    float W = (float)ed->window_w, H = (float)ed->window_h;
    bool n = narrow(ed);
    float px = ed->pointer_x, py = ed->pointer_y;
    qv_ed_w.fill_rect(list, 0, 0, W, H, COL_UI_BG);
    fs_header(ed, list, "Configurações");
    qv_a11y_tree* tree = ax_tree(ed);
    auto button = [&](const char* name, float x, float y, float w, float h) {
        int32_t node = qv_a11y_add(tree, QV_A11Y_BUTTON, name, x, y, w, h);
        qv_a11y_set_actions(tree, node, QV_A11Y_ACTIVATE);
        return node;
    };
    int32_t dialog = qv_a11y_push(tree, QV_A11Y_DIALOG, "Configurações", 0, 0, W, H);
    qv_a11y_add_states(tree, dialog, 128);
    button("Voltar", 0, 0, 170, 64);

    // The environment switch.
    qv_ed_w.fill_rect(list, 0, 64, W, 40, COL_WHITE);
    float bx = n ? 13 : 41;
    if (s.use_environment) {
        qv_ed_w.fill_rrect(list, bx, 75, 18, 18, 2, COL_MENU);
        qv_ed_w.icon(list, 0xE668, false, bx + 9, 84, 16, COL_WHITE);
    } else {
        // An 18-pixel square with a 14-pixel white one inside leaves a 2-pixel outline for the
        // unchecked box.
        qv_ed_w.fill_rect(list, bx, 75, 18, 18, COL_TEXT_DIM);
        qv_ed_w.fill_rect(list, bx + 2, 77, 14, 14, COL_WHITE);
    }
    qv_ed_w.text_c(list, "Detectar caminho de QUOVIX_SETTINGS", n ? 44 : 72, 84, COL_TEXT, 14);
    int32_t check = qv_a11y_add(tree, QV_A11Y_CHECKBOX, "Detectar caminho de QUOVIX_SETTINGS",
                                n ? 12 : 40, 64, std::min(540.f, W - (n ? 24 : 80)), 40);
    qv_a11y_set_actions(tree, check, QV_A11Y_ACTIVATE);
    if (s.use_environment) qv_a11y_add_states(tree, check, QV_A11Y_CHECKED);
    if (!n) {
        const char* env = qv_environ_env_path();
        // Right of the switch's label, shortened where the window is too narrow for it.
        char shown[256];
        bool set = env && env[0];
        const char* whole = set ? env : "QUOVIX_SETTINGS nao definida";
        float left = 72 + qv_ed_w.text_width("Detectar caminho de QUOVIX_SETTINGS", 14) + 24;
        fit_text(shown, sizeof shown, whole, 11, std::max(W - 40 - left, 0.f));
        // Measured on the shortened text, so that its right edge lands 40 pixels from the window's
        // edge.
        float tw = qv_ed_w.text_width(shown, 11), ex = W - 40 - tw;
        qv_ed_w.text_c(list, shown, ex, 84, set ? COL_TEXT_DIM : COL_UNSET, 11);
        ax_text(ed, whole, shown, ex, 84, 11);
    }

    // The path field and the buttons.
    qv_ed_w.fill_rect(list, 0, 104, W, n ? 116 : 64, COL_WHITE);
    qv_ed_w.fill_rect(list, 0, n ? 219 : 167, W, 1, COL_BORDER);
    float save[4];
    settings_btn_rect(ed, 0, save);
    // The same numbers as field_x and field_w in settings_click; they have to change together.
    float fx = n ? 12 : 40, fw = n ? W - 24 : save[0] - 20 - 40;
    qv_ed_w.fill_rrect(list, fx, 116, fw, 40, 4, s.path_editing ? COL_MENU : COL_TEXT_DIM);
    // The outline is the outer rectangle showing around the inner one: 2 pixels while editing, 1
    // otherwise.
    float inset = s.path_editing ? 2 : 1;
    qv_ed_w.fill_rrect(list, fx + inset, 116 + inset, fw - 2 * inset, 40 - 2 * inset, 3, COL_WHITE);
    // The path stays in its field and, while edited, follows its caret.
    te_line(ed, list, s.path, sizeof s.path, s.path_editing, fx + 12, 136, std::max(fw - 24, 0.f),
            13, COL_TEXT);
    ax_field(ed, "Arquivo de configurações", s.path, s.path_editing, fx, 116, fw, 40);
    static const char* const labels[3] = {"Salvar", "Exportar CSV", "Nova"};
    static const char* const spoken[3] = {"Salvar", "Exportar CSV", "Nova configuração"};
    static const uint32_t icons[3] = {0xE161, 0xF191, 0xE145};
    for (int32_t k = 0; k < 3; ++k) {
        float r[4];
        settings_btn_rect(ed, k, r);
        m3_button(list, k == 0 ? 0 : 2, labels[k], icons[k],
                  qv_ed_w.in_rect(px, py, r[0], r[1], r[2], r[3]), r[0], r[1], r[2], r[3], COL_MENU,
                  COL_TEXT);
        button(spoken[k], r[0], r[1], r[2], r[3]);
    }

    // The list.
    float top = list_top(ed), bottom = list_bottom(ed);
    float rx = n ? 12 : 40, rw = n ? W - 24 : W - 80;
    // Painted down to the window's end, not just to bottom, so the toasts' band has a background
    // too.
    qv_ed_w.fill_rect(list, 0, top, W, H - top, COL_UI_BG);
    if (bottom < H) qv_ed_w.fill_rect(list, 0, bottom, W, 1, COL_BORDER);
    // Rows cut by the scroll are drawn at their full height, so without the clip they would paint
    // over the field panel or the toasts' band.
    clip_set(ed, list, 0, top, W, bottom - top);
    qv_a11y_push(tree, QV_A11Y_LIST, "Configurações", 0, top, W, bottom - top);
    if (s.new_key_editing) {
        float y = top - s.scroll;
        ax_field(ed, "Nome da nova chave", s.new_key, true, rx, y + 2, rw, 36);
        qv_ed_w.fill_rrect(list, rx, y + 2, rw, 36, 4, COL_MENU);
        qv_ed_w.fill_rrect(list, rx + 2, y + 4, rw - 4, 32, 3, COL_WHITE);
        qv_ed_w.icon(list, 0xE145, false, n ? 32 : 60, y + 20, 20, COL_MENU);
        float kx = n ? 52 : 80, room = std::max(rx + rw - 12 - kx, 0.f);
        if (!s.new_key[0]) {
            char hint[128];
            fit_text(hint, sizeof hint, "nome da chave (Enter confirma, Esc cancela)", 14, room);
            qv_ed_w.text_c(list, hint, kx, y + 20, COL_TEXT_DIM, 14);
        }
        te_line(ed, list, s.new_key, sizeof s.new_key, true, kx, y + 20, room, 14, COL_TEXT);
    } else if (qv_environ_count() == 0) {
        float ex, ey;
        none_line(ed, &ex, &ey);
        qv_ed_w.text_c(list, k_none, ex, ey, COL_TEXT_DIM, k_none_size);
        ax_text(ed, k_none, k_none, ex, ey, k_none_size);
    }
    float first = top + (s.new_key_editing ? k_row : 0) - s.scroll;
    for (int32_t i = 0; i < qv_environ_count(); ++i) {
        float y = first + i * k_row;
        // Leaves out rows entirely outside the list. With top 174 and scroll 50, row 0 ends at 164
        // and is skipped, while row 1 spans 164 to 204 and is drawn.
        if (y + k_row <= top || y >= bottom) continue;
        bool selected = i == s.selected;
        bool editing = selected && s.value_editing && s_value;
        // Published as far as it shows between the list's ends.
        float shown_y = std::max(y, top), shown_h = std::min(y + k_row, bottom) - shown_y;
        int32_t item = qv_a11y_add(tree, QV_A11Y_ITEM, qv_environ_key(i), rx, shown_y, rw, shown_h);
        qv_a11y_set_actions(tree, item, QV_A11Y_ACTIVATE | QV_A11Y_EDIT);
        // Publishes the full value, though the drawn text may be shortened; during an edit it is
        // the text typed so far.
        qv_a11y_set_value(tree, item, editing ? s_value : qv_environ_value_at(i));
        if (selected) qv_a11y_add_states(tree, item, QV_A11Y_SELECTED);
        if (editing) qv_a11y_add_states(tree, item, QV_A11Y_FOCUSED | QV_A11Y_EDITING);
        qv_ed_w.fill_rect(list, rx, y, rw, k_row, selected ? COL_TAB_OFF : COL_WHITE);
        qv_ed_w.fill_rect(list, rx + 16, y + k_row - 1, rw - 32, 1, COL_BORDER);
        if (qv_ed_w.in_rect(px, py, rx, y, rw, k_row))
            qv_ed_w.fill_rect(list, rx, y, rw, k_row, {COL_TEXT.r, COL_TEXT.g, COL_TEXT.b, 0.08f});
        // The key ends before the value, the value in its box at the row's end.
        float vx = std::min(rx + 276, rx + rw - 260);
        char key[256];
        // At a window width of 1280 the value starts at min(316, 980) = 316, leaving the key 316 -
        // 16 - 56 = 244 pixels. At 500 it starts at min(288, 228) = 228, so the value keeps its
        // room and the key gives way.
        fit_text(key, sizeof key, qv_environ_key(i), 15, vx - 16 - (rx + 16));
        qv_ed_w.text_c(list, key, rx + 16, y + 20, COL_TEXT, 15);
        float room = std::max(rx + rw - 12 - vx, 0.f);
        if (editing) {
            qv_ed_w.fill_rrect(list, vx - 8, y + 4, rx + rw - vx + 8, 32, 4, COL_MENU);
            qv_ed_w.fill_rrect(list, vx - 6, y + 6, rx + rw - vx + 4, 28, 3, COL_WHITE);
            te_line(ed, list, s_value, s_value_cap, true, vx, y + 20, room, 14, COL_TEXT);
        } else {
            char value[256];
            const char* stored = qv_environ_value_at(i);
            fit_text(value, sizeof value, stored ? stored : "", 14, room);
            qv_ed_w.text_c(list, value, vx, y + 20, COL_TEXT_DIM, 14);
        }
    }
    // Closes the list; the next call closes the dialog.
    qv_a11y_pop(tree);
    qv_a11y_pop(tree);
    // The clip stays in force until it is cleared, so it would also cut whatever is drawn after
    // the dialog.
    clip_clear(ed, list);
}
