// A stand-in editor for the image and file-dialog modules: it defines the tables and the
// call-backs the program normally gives, loads the module files and binds them by name
// as the editor's loader does, so each module runs without the rest of the editor.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "quovix.h"
#include "quovix/editor.h"

qv_ed_w_table qv_ed_w;
qv_ed_img_table qv_ed_img;
qv_ed_files_table qv_ed_files;

namespace edh {

struct call {
    int32_t purpose;
    std::string path;
};
inline std::vector<call> s_starts, s_commits;
inline int s_clips = 0;

// The names a module file exports for binding (nm -D), the reserved ones (a leading '_')
// left out. Fails the test when nm cannot run.
inline void read_exports(const char* file, std::set<std::string>* exported) {
    FILE* pipe = popen((std::string("nm -D --defined-only ") + file).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char kind = 0, name[400] = "";
        if (std::sscanf(line, "%*s %c %399s", &kind, name) == 2 && std::strchr("TDBWVu", kind) &&
            name[0] != '_')
            exported->insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
}

// Binds `count` symbols of a module file, in order, into `table`; false when one is missing.
inline bool bind(const char* file, const char* const* names, size_t count, void* table) {
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    std::vector<void*> found(count);
    for (size_t i = 0; i < count; ++i)
        if (!(found[i] = dlsym(handle, names[i]))) return false;
    std::memcpy(table, found.data(), count * sizeof(void*));
    return true;
}

inline bool bind_widgets(const char* file) {
    static const char* const names[] = {
        "qv_ew_col_mul",     "qv_ew_fill_rect",     "qv_ew_fill_rrect",  "qv_ew_fill_circle",
        "qv_ew_stroke_rect", "qv_ew_stroke_circle", "qv_ew_line",        "qv_ew_text_c",
        "qv_ew_text_width",  "qv_ew_in_rect",       "qv_ew_text_f",      "qv_ew_icon",
        "qv_ew_shadow",      "qv_ew_anim_now",      "qv_ew_ripple_down", "qv_ew_ripple_up",
        "qv_ew_ripple"};
    return bind(file, names, 17, &qv_ed_w);
}

inline bool bind_image(const char* file) {
    static const char* const names[] = {"qv_editor_image_view",       "qv_editor_image_click",
                                        "qv_editor_image_drag",       "qv_editor_image_release",
                                        "qv_editor_image_load_file",  "qv_editor_image_save",
                                        "qv_editor_image_ensure",     "qv_editor_image_sel_reset",
                                        "qv_editor_image_sel_commit", "qv_editor_image_zoom"};
    return bind(file, names, 10, &qv_ed_img);
}

inline bool bind_files(const char* file) {
    static const char* const names[] = {"qv_editor_files_open",  "qv_editor_files_close",
                                        "qv_editor_files_view",  "qv_editor_files_click",
                                        "qv_editor_files_key",   "qv_editor_files_text",
                                        "qv_editor_files_scroll"};
    return bind(file, names, 7, &qv_ed_files);
}

// A zeroed editor record (it is ~10 MB: heap, never the stack) with its Scripts view and one
// image tab set up as the editor sets up a new one.
struct editor {
    ed_state* ed = static_cast<ed_state*>(std::calloc(1, sizeof(ed_state)));
    editor(float vw = 1280, float vh = 700) {
        ed->view_rects[1] = {0, 0, vw, vh, 1, 0};
        ed->window_w = (int32_t)vw;
        ed->window_h = (int32_t)vh;
        ed->tab_count = 1;
        ed->current_tab = 0;
        ed_tab& t = ed->tabs[0];
        t.cls = ED_TAB_IMAGE;
        t.image.tool = 1;
        t.image.r = 230, t.image.g = 38, t.image.b = 38;
        t.image.palette_index = 2;
        t.image.zoom = 1;
        t.image.current = -1;
    }
    ~editor() {
        for (ed_tab& t : ed->tabs) {
            img_doc& d = t.image;
            for (img_layer& l : d.layers) {
                if (l.image) qv_image_release(l.image);
                if (l.thumb) qv_image_release(l.thumb);
            }
            for (int i = 0; i < d.undo_count; ++i) qv_image_release(d.undo[i]);
            if (qv_ed_img.sel_reset) qv_ed_img.sel_reset(&t);
        }
        std::free(ed->files.entries);
        std::free(ed);
    }
    img_doc& doc() { return ed->tabs[ed->current_tab].image; }
    editor(const editor&) = delete;
    editor& operator=(const editor&) = delete;
};

}  // namespace edh

extern "C" {
__attribute__((visibility("default"))) void start_path(ed_state*, int32_t purpose,
                                                       const char* initial_name) {
    edh::s_starts.push_back({purpose, initial_name ? initial_name : ""});
}
__attribute__((visibility("default"))) void path_commit(ed_state*, int32_t purpose,
                                                        const char* path) {
    edh::s_commits.push_back({purpose, path ? path : ""});
}
__attribute__((visibility("default"))) void clip_set(ed_state* ed, qv_renderable* list, float x,
                                                     float y, float w, float h) {
    ++edh::s_clips;
    ed->clip_on = 1;
    qv_draw_set_clip(list, x, y, w, h);
}
__attribute__((visibility("default"))) void clip_clear(ed_state* ed, qv_renderable* list) {
    ed->clip_on = 0;
    qv_draw_clear_clip(list);
}

// The editor's one-line fields, as far as a module's field needs them here: typed text
// replaces the selection at the caret, Backspace, Ctrl+A, and the text drawn in place.
__attribute__((visibility("default"))) void te_insert(ed_state* ed, char* buf, uint64_t cap,
                                                      const char* text, bool) {
    ed_text_edit& te = ed->te;
    size_t len = std::strlen(buf), n = std::strlen(text);
    if (te.buffer != buf) te.caret = te.anchor = (int32_t)len;
    te.buffer = buf;
    size_t a = std::min<size_t>((size_t)std::min(te.caret, te.anchor), len);
    size_t b = std::min<size_t>((size_t)std::max(te.caret, te.anchor), len);
    if (len - (b - a) + n >= cap) return;
    std::memmove(buf + a + n, buf + b, len - b + 1);
    std::memcpy(buf + a, text, n);
    te.caret = te.anchor = (int32_t)(a + n);
}
__attribute__((visibility("default"))) bool te_key(ed_state* ed, char* buf, uint64_t, int32_t key,
                                                   bool) {
    ed_text_edit& te = ed->te;
    int32_t len = (int32_t)std::strlen(buf);
    if (te.buffer != buf) te.caret = te.anchor = len;
    te.buffer = buf;
    te.caret = std::min(te.caret, len);
    te.anchor = std::min(te.anchor, len);
    if (ed->ctrl_held && key == 64) {
        te.anchor = 0;
        te.caret = len;
    } else if (key == 3) {
        int32_t a = std::min(te.caret, te.anchor), b = std::max(te.caret, te.anchor);
        if (a == b)
            while (a > 0 && ((unsigned char)buf[--a] & 0xC0) == 0x80) {}
        std::memmove(buf + a, buf + b, (size_t)(len - b) + 1);
        te.caret = te.anchor = a;
    } else {
        return false;
    }
    return true;
}
// A file name starts with its base selected; the ending it keeps is the editor's concern.
__attribute__((visibility("default"))) void te_start_name(ed_state* ed, char* buf) {
    const char* dot = std::strrchr(buf, '.');
    ed->te.buffer = buf;
    ed->te.anchor = 0;
    ed->te.caret = (int32_t)(dot && dot != buf ? dot - buf : std::strlen(buf));
}
__attribute__((visibility("default"))) int32_t te_kept_ending(const ed_state*, const char*) {
    return 0;
}
__attribute__((visibility("default"))) void te_line(ed_state*, qv_renderable* list, char* buf,
                                                    uint64_t, bool, float x, float y, float room,
                                                    float size, qv_ed_col ink) {
    // The caret at the end here: the tail that fits shows.
    const char* shown = buf;
    while (*shown && qv_ed_w.text_width(shown, size) > room)
        while (((unsigned char)*++shown & 0xC0) == 0x80) {}
    qv_ed_w.text_c(list, shown, x, y, ink, size);
}
}
