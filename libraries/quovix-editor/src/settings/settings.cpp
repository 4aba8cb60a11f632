// The settings dialog's state and actions. A value is edited at its full stored length in a
// heap buffer of its own: the panel's 256-byte field would cut longer values on Enter.
#include "settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_environ.h"
#include "textedit/textedit.h"

namespace {

constexpr float k_row = 40;
constexpr float k_wheel = 48;
constexpr size_t k_room = 4096;  // bytes a value may grow while it is edited

char* s_value = nullptr;
size_t s_value_cap = 0;

bool narrow(const ed_state* ed) { return ed->window_w < 640; }

float list_top(const ed_state* ed) { return narrow(ed) ? 226.0f : 174.0f; }

// Starts editing the selected row's value with room to grow beyond what it holds.
bool value_begin(const char* text) {
    size_t need = std::strlen(text) + k_room;
    if (need > s_value_cap) {
        char* grown = static_cast<char*>(std::realloc(s_value, need));
        if (!grown) return false;
        s_value = grown;
        s_value_cap = need;
    }
    std::memcpy(s_value, text, std::strlen(text) + 1);
    return true;
}

void value_start(ed_state* ed, int32_t row) {
    ed_settings_panel& s = ed->settings;
    const char* value = qv_environ_value_at(row);
    if (!value_begin(value ? value : "")) {
        ed_status(ed, false, "Falha ao editar: sem memória");
        return;
    }
    s.selected = row;
    s.value_editing = 1;
    s.path_editing = 0;
    s.new_key_editing = 0;
    quovix::util::utf8_copy(s.value, sizeof s.value, s_value);
}

int32_t find_key(const char* key) {
    for (int i = 0; i < qv_environ_count(); ++i)
        if (std::strcmp(qv_environ_key(i), key) == 0) return i;
    return -1;
}

float scroll_max(const ed_state* ed) {
    const ed_settings_panel& s = ed->settings;
    float content = qv_environ_count() * k_row + (s.new_key_editing ? k_row : 0) +
                    (narrow(ed) ? 52 : 0) - (float)ed->window_h + 198;
    return content > 0 ? content : 0;
}

}  // namespace

const char* settings_value_text(void) { return s_value ? s_value : ""; }

bool settings_is_open(const ed_state* ed) { return ed && ed->settings.open; }

void settings_sync_path(ed_state* ed) {
    ed_settings_panel& s = ed->settings;
    const char* env = qv_environ_env_path();
    if (s.use_environment && env && env[0]) {
        quovix::util::utf8_copy(s.path, sizeof s.path, env);
        return;
    }
    char path[1024] = "";
    qv_environ_config_path(path, sizeof path);
    quovix::util::utf8_copy(s.path, sizeof s.path, path);
}

void settings_show(ed_state* ed) {
    ed_settings_panel& s = ed->settings;
    s.open = 1;
    s.selected = -1;
    s.path_editing = s.value_editing = s.new_key_editing = 0;
    s.scroll = 0;
    settings_sync_path(ed);
    ed->libman.open = 0;
    ed->prompt_open = 0;
    ed->menu_open = 0;
}

bool settings_export(ed_state* ed, const char* path) {
    const char* target = path && path[0] ? path : ed->settings.path;
    if (qv_environ_export_csv_meta(target, "arquivo_config", target)) {
        ed_status(ed, true, "Configuracoes salvas (CSV): %s", ed_cut<200>(target).text);
        return true;
    }
    ed_status(ed, false, "Falha ao salvar: %s", ed_cut<200>(qv_environ_last_error()).text);
    return false;
}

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
    out[0] = out[1] = out[2] = out[3] = 0;
}

void settings_click(ed_state* ed, float x, float y) {
    ed_settings_panel& s = ed->settings;
    bool n = narrow(ed);
    if (y < 64) {
        if (x < 170) s.open = s.path_editing = s.value_editing = s.new_key_editing = 0;
        return;
    }
    if (y < 104) {
        s.use_environment = !s.use_environment;
        settings_sync_path(ed);
        return;
    }
    if (y >= (n ? 220 : 168)) {
        float top = list_top(ed);
        if (s.new_key_editing && y >= top - s.scroll && y < top - s.scroll + k_row) return;
        float first = top + (s.new_key_editing ? k_row : 0) - s.scroll;
        int32_t row = (int32_t)((y - first) / k_row);
        if (y >= first && row >= 0 && row < qv_environ_count()) {
            value_start(ed, row);
        } else {
            s.selected = -1;
            s.value_editing = 0;
        }
        return;
    }
    float save[4];
    settings_btn_rect(ed, 0, save);
    float field_x = n ? 12 : 40;
    float field_w = n ? (float)ed->window_w - 24 : save[0] - 20 - 40;
    if (x >= field_x && x < field_x + field_w && y >= 116 && y < 156) {
        s.path_editing = 1;
        s.value_editing = s.new_key_editing = 0;
        return;
    }
    s.path_editing = 0;
    for (int32_t k = 0; k < 3; ++k) {
        float r[4];
        settings_btn_rect(ed, k, r);
        if (x < r[0] || x >= r[0] + r[2] || y < r[1] || y >= r[1] + r[3]) continue;
        if (k < 2) {
            settings_export(ed, s.path);
        } else {
            s.new_key[0] = 0;
            s.new_key_editing = 1;
            s.value_editing = 0;
            s.selected = -1;
            s.scroll = 0;
        }
        return;
    }
}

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
        if (key == 2 && s.new_key[0]) {
            qv_environ_set(s.new_key, "");
            s.new_key_editing = 0;
            s.scroll = 0;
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
            if (k && k[0]) qv_environ_set(k, settings_value_text());
            s.value_editing = 0;
            return;
        }
        if (s_value) te_key(ed, s_value, s_value_cap, key, false);
        quovix::util::utf8_copy(s.value, sizeof s.value, settings_value_text());
        return;
    }
    if (s.path_editing && te_key(ed, s.path, sizeof s.path, key, false)) return;
    if (key == 4 && s.selected >= 0 && s.selected < qv_environ_count()) {
        qv_environ_unset(qv_environ_key(s.selected));
        s.selected = -1;
    }
}

void settings_text(ed_state* ed, const char* text) {
    ed_settings_panel& s = ed->settings;
    if (!text) return;
    if (s.new_key_editing) {
        te_insert(ed, s.new_key, sizeof s.new_key, text, false);
    } else if (s.value_editing) {
        if (!s_value) return;
        // Keep room to grow: a paste longer than what is left widens the buffer first.
        size_t len = std::strlen(s_value), add = std::strlen(text);
        if (len + add + 1 > s_value_cap) {
            bool attached = ed->te.buffer == s_value;
            char* grown = static_cast<char*>(std::realloc(s_value, len + add + k_room));
            if (!grown) return;
            s_value = grown;
            s_value_cap = len + add + k_room;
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
    float target = std::clamp((float)s.scroll - wheel * k_wheel, 0.0f, scroll_max(ed));
    s.scroll = (int32_t)target;
}
