// libFuzzer on the reader of the stored pane layout ("editor.layout" from the settings
// file): any text is read whole or refused, and a tree that was read lays out every view
// in any window size and writes back to a text that reads again to the same tree.
// The pane code is compiled alone here; what it calls elsewhere is stood in for below.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "panes/panes.h"
#include "qv_environ.h"
#include "ui/ui.h"

qv_ed_w_table qv_ed_w;
const qv_ed_col COL_MENU = {}, COL_WHITE = {}, COL_TEXT = {}, COL_TEXT_DIM = {};
bool ed_widgets_bound(void) { return false; }
bool ed_settings_path(char*, size_t) { return false; }
bool ed_settings_unread(const char*) { return false; }
void ed_status(ed_state*, bool, const char*, ...) {}
float text_width_cached(const char*, float) { return 0; }
extern "C" {
const char* qv_environ_get(const char*) { return ""; }
void qv_environ_set(const char*, const char*) {}
bool qv_environ_export_csv_meta(const char*, const char*, const char*) { return false; }
const char* qv_environ_last_error(void) { return ""; }
int32_t qv_a11y_add(qv_a11y_tree*, uint32_t, const char*, float, float, float, float) { return -1; }
void qv_a11y_set_actions(qv_a11y_tree*, int32_t, uint32_t) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ed_state* ed = (ed_state*)std::calloc(1, sizeof(ed_state));
    if (!ed || size > 4096) return 0;
    std::string text((const char*)data, size);
    ed->dtab_served = -1;
    ed->pointer_window = -1;
    lay_default(ed);
    if (!lay_parse(ed, text.c_str())) return 0;
    char out[256];
    lay_write(ed, out, sizeof out);
    ed_lay_node before[ED_LAYOUT_NODES];
    std::memcpy(before, ed->lay, sizeof before);
    int32_t count = ed->lay_count;
    if (std::strlen(out) < sizeof out - 1) {
        if (!lay_parse(ed, out)) std::abort();
        if (ed->lay_count != count) std::abort();
        for (int32_t n = 0; n < count; ++n)
            if (ed->lay[n].kind != before[n].kind || ed->lay[n].view != before[n].view)
                std::abort();
    }
    static const int sizes[][2] = {{1280, 800}, {1050, 700}, {320, 200}, {4000, 3000}};
    for (const auto& s : sizes) {
        ed->window_w = s[0];
        ed->window_h = s[1];
        lay_compute(ed);
        for (const ed_view_rect& v : ed->view_rects)
            if (!std::isfinite(v.x) || !std::isfinite(v.w) || !std::isfinite(v.h)) std::abort();
        for (int32_t n = 0; n < ed->lay_count; ++n) lay_drag_divider(ed, n, 300, 300);
    }
    return 0;
}
