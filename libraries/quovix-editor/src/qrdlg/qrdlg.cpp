// The QR share and receive dialogs. The share dialog cuts its text into "QV1|" parts and
// shows one code a second; each part is encoded the first time it is shown and kept, so a
// frame only draws. The receive dialog reads camera frames, collects the parts of one
// share and imports the joined text into the current tab.
#include "qrdlg/qrdlg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "access/access.h"
#include "menu/menu.h"
#include "qr.h"
#include "quovix/a11y.h"
#include "run/run.h"
#include "sb/sb_internal.h"
#include "sbed/sbed.h"
#include "ui/ui.h"

namespace {

constexpr qv_ed_col COL_TIP_BG = {0.145f, 0.145f, 0.149f, 1};
constexpr qv_ed_col COL_TAB_OFF = {217 / 255.f, 227 / 255.f, 242 / 255.f, 1};
constexpr qv_ed_col k_dark = {20 / 255.f, 22 / 255.f, 30 / 255.f, 1};
constexpr qv_ed_col k_dot = {217 / 255.f, 217 / 255.f, 217 / 255.f, 1};
constexpr qv_ed_col k_red = {204 / 255.f, 60 / 255.f, 60 / 255.f, 1};
constexpr int32_t k_key_escape = 1, k_key_enter = 2;
const char k_prompt[] = "Aponte a câmera para o QR do outro Quovix";
const char k_share_hint[] = "No outro Quovix: botão direito na área › Receber blocos";

// The encoded codes of one editor's share, each part encoded once, when first shown.
struct share_codes {
    ed_state* ed;
    int32_t parts;
    uint8_t** modules;  // per part: size x size bytes, null until encoded
    int32_t* sizes;     // per part: 0 not yet encoded, -1 the encoding failed
    share_codes* next;
};
share_codes* s_codes;

share_codes** codes_slot(const ed_state* ed) {
    share_codes** at = &s_codes;
    while (*at && (*at)->ed != ed) at = &(*at)->next;
    return at;
}

void codes_free(ed_state* ed) {
    share_codes** at = codes_slot(ed);
    share_codes* c = *at;
    if (!c) return;
    *at = c->next;
    for (int32_t i = 0; i < c->parts; ++i) std::free(c->modules[i]);
    std::free(c->modules);
    std::free(c->sizes);
    std::free(c);
}

share_codes* codes_new(ed_state* ed, int32_t parts) {
    auto* c = static_cast<share_codes*>(std::calloc(1, sizeof(share_codes)));
    if (!c) return nullptr;
    c->ed = ed;
    c->parts = parts;
    c->modules = static_cast<uint8_t**>(std::calloc((size_t)parts, sizeof(uint8_t*)));
    c->sizes = static_cast<int32_t*>(std::calloc((size_t)parts, sizeof(int32_t)));
    if (!c->modules || !c->sizes) {
        std::free(c->modules);
        std::free(c->sizes);
        std::free(c);
        return nullptr;
    }
    c->next = s_codes;
    s_codes = c;
    return c;
}

// The modules of part `index` (encoding it the first time), or null when it cannot be
// encoded; *size gets the side.
const uint8_t* part_modules(ed_state* ed, int32_t index, int32_t* size) {
    *size = 0;
    share_codes* c = *codes_slot(ed);
    if (!c || index < 0 || index >= c->parts || !ed->qrs_text) return nullptr;
    if (c->sizes[index] == 0) {
        c->sizes[index] = -1;
        size_t length = std::strlen(ed->qrs_text), start = 0, count = 0;
        char payload[512];
        static uint8_t scratch[QV_QR_MAX_MODULES];
        if (qv_qr_part_span(ed->qrs_text, length, index, &start, &count)) {
            int32_t n = qv_qr_part_payload(ed->qrs_id, index + 1, c->parts, ed->qrs_text + start,
                                           count, payload, sizeof payload);
            if (n > 0) {
                int32_t side =
                    qv_qr_encode_bytes((const uint8_t*)payload, (size_t)n, scratch, sizeof scratch);
                auto* copy =
                    side > 0 ? static_cast<uint8_t*>(std::malloc((size_t)side * side)) : nullptr;
                if (copy) {
                    std::memcpy(copy, scratch, (size_t)side * side);
                    c->modules[index] = copy;
                    c->sizes[index] = side;
                }
            }
        }
    }
    *size = c->sizes[index] > 0 ? c->sizes[index] : 0;
    return c->modules[index];
}

uint32_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

qv_a11y_tree* tree_of(ed_state* ed) { return ed->a11y_frame ? ed->a11y_tree : nullptr; }

// A scan in progress holds the reader and the frame it reads: a close during it (the last
// part arrived in its callback) leaves them here, freed when the scan returns.
struct scan_guard {
    ed_state* ed = nullptr;
    qv_qr_reader* reader = nullptr;
    uint8_t* frame = nullptr;
    bool close_pending = false;
};
scan_guard* s_scan;
// The camera is one per process: the editor whose receive dialog opened it.
const ed_state* s_camera_owner;

void qr_found_cb(const uint8_t* payload, int32_t length, void* context) {
    auto* ed = static_cast<ed_state*>(context);
    if (ed->qrr_open && length > 0) qr_recv_text(ed, (const char*)payload, (size_t)length);
}

void dim_and_body(ed_state* ed, qv_renderable* list, float x, float y, float w, float h) {
    qv_ed_w.fill_rect(list, 0, 0, (float)ed->window_w, (float)ed->window_h, {0, 0, 0, 0.32f});
    qv_ed_w.shadow(list, x, y, w, h, 28, 3);
    qv_ed_w.fill_rrect(list, x, y, w, h, 28, COL_WHITE);
}

void flat_button(ed_state* ed, qv_renderable* list, const char* label, float x, float y, float w) {
    bool hover = qv_ed_w.in_rect(ed->pointer_x, ed->pointer_y, x, y, w, 36);
    if (hover)
        qv_ed_w.fill_rrect(list, x, y, w, 36, 18, {COL_MENU.r, COL_MENU.g, COL_MENU.b, 0.08f});
    qv_ed_w.ripple(list, x, y, w, 36, 18, COL_MENU);
    float lw = qv_ed_w.text_width(label, 14);
    qv_ed_w.text_f(list, label, QV_FONT_MEDIUM, x + (w - lw) / 2, y + 18, COL_MENU, 14);
    if (qv_a11y_tree* tree = tree_of(ed)) {
        int32_t node = qv_a11y_add(tree, QV_A11Y_BUTTON, label, x, y, w, 36);
        qv_a11y_set_actions(tree, node, QV_A11Y_ACTIVATE);
    }
}

bool inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

void free_parts(ed_state* ed) {
    for (int32_t i = 0; ed->qrr_parts && i < ed->qrr_total; ++i) std::free(ed->qrr_parts[i]);
    std::free(ed->qrr_parts);
    ed->qrr_parts = nullptr;
    ed->qrr_total = ed->qrr_count = 0;
    ed->qrr_id[0] = 0;
}

// A received part's bytes as a text for its slot. A NUL among them (no share of ours sends
// one) becomes U+FFFD, so that what follows it is kept: the slot is read as a text.
char* part_text(const uint8_t* bytes, size_t count) {
    size_t nuls = 0;
    for (size_t i = 0; i < count; ++i) nuls += bytes[i] == 0;
    auto* text = static_cast<char*>(std::malloc(count + 2 * nuls + 1));
    if (!text) return nullptr;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i]) {
            text[at++] = (char)bytes[i];
        } else {
            std::memcpy(text + at, "\xEF\xBF\xBD", 3);
            at += 3;
        }
    }
    text[at] = 0;
    return text;
}

// Joins the collected parts and imports them into the current tab at qrr_at.
void finish_receive(ed_state* ed) {
    size_t length = 0;
    for (int32_t i = 0; i < ed->qrr_total; ++i) length += std::strlen(ed->qrr_parts[i]);
    // The joined text is the importer's input: allocated as the importer allocates, so
    // that its failure can be injected the same way.
    auto* text = static_cast<char*>(qv_sb::sb_malloc(length + 1));
    if (!text) {
        // The parts stay: the next repeat of any of them tries again.
        ed_status(ed, false, "Sem memória para juntar as partes do QR; tentando de novo");
        return;
    }
    size_t at = 0;
    for (int32_t i = 0; i < ed->qrr_total; ++i) {
        size_t n = std::strlen(ed->qrr_parts[i]);
        std::memcpy(text + at, ed->qrr_parts[i], n);
        at += n;
    }
    text[at] = 0;
    ed_tab* tab = cur_tab(ed);
    char message[200] = "";
    int32_t tops[64];
    int32_t n = -1;
    if (tab && tab_class(tab)->has_workspace) {
        uint8_t was = ed->appear;
        if (!was) {
            ed->appear = 1;
            ed->appear_counter = 0;
        }
        n = ed_scratchblocks_import(ed, &tab->pool, text, tops, 64, message, ed->qrr_at[0],
                                    ed->qrr_at[1], sizeof message);
        ed->appear = was;
        layout_tab(ed, &tab->pool);
    } else {
        std::snprintf(message, sizeof message, "a aba atual não é de blocos");
    }
    std::free(text);
    if (n > 0)
        ed_status(ed, true, "Recebido: %d pilha(s)%s%s", n, message[0] ? " - " : "", message);
    else
        ed_status(ed, false, "O QR não trouxe blocos%s%s", message[0] ? ": " : "", message);
    qr_recv_close(ed);
}

}  // namespace

// ------------------------------------------------------------------------------- share

void qrs_geom(const ed_state* ed, float* x, float* y, float* w, float* h) {
    float W = (float)ed->window_w, H = (float)ed->window_h;
    float dw = W - 32 < 440 ? W - 32 : 440;
    float dh = dw + 128;
    if (dh > H - 32) {
        dh = H - 32;
        dw = dh - 128;
    }
    // A window too small for the square still gets a dialog that fits inside it.
    if (dw < 0) dw = 0;
    if (dh < 0) dh = 0;
    if (dw > W) dw = W;
    *w = dw;
    *h = dh;
    *x = (W - dw) / 2;
    *y = (H - dh) / 2;
}

void qr_share_close(ed_state* ed) {
    codes_free(ed);
    std::free(ed->qrs_text);
    ed->qrs_text = nullptr;
    ed->qrs_open = 0;
    ed->qrs_parts = 0;
}

void qr_share_open(ed_state* ed, const char* title, char* text) {
    qr_share_close(ed);
    if (!text || !text[0]) {
        std::free(text);
        ed_status(ed, false, "Nada para compartilhar");
        return;
    }
    int32_t parts = qv_qr_part_count(text, std::strlen(text));
    if (parts < 0) {
        std::free(text);
        ed_status(ed, false, "Texto longo demais para QR (mais de %d partes)", QV_QR_MAX_PARTS);
        return;
    }
    if (parts == 0 || !codes_new(ed, parts)) {
        std::free(text);
        ed_status(ed, false, "Nada para compartilhar");
        return;
    }
    ed->qrs_text = text;
    ed->qrs_parts = parts;
    ed->qrs_force = -1;
    ed->qrs_start = ed->frame_ms ? ed->frame_ms : 1;
    uint32_t hashed = monotonic_ms() * 2654435761u;
    std::snprintf(ed->qrs_id, sizeof ed->qrs_id, "%04x", (unsigned)(hashed >> 16));
    quovix::util::utf8_copy(ed->qrs_title, sizeof ed->qrs_title, title ? title : "");
    ed->qrs_open = 1;
}

int32_t qr_share_shown_part(const ed_state* ed) {
    if (ed->qrs_parts <= 1) return 0;
    if (ed->qrs_force >= 0 && ed->qrs_force < ed->qrs_parts) return ed->qrs_force;
    return (int32_t)(((ed->frame_ms - ed->qrs_start) / 1000u) % (uint32_t)ed->qrs_parts);
}

bool qrs_is_open(const ed_state* ed) { return ed->qrs_open; }

void qrs_render(ed_state* ed, qv_renderable* list) {
    if (!ed->qrs_open || !ed->qrs_text || !ed_widgets_bound()) return;
    float x, y, w, h;
    qrs_geom(ed, &x, &y, &w, &h);
    float S = w - 48 > 0 ? w - 48 : 0;
    dim_and_body(ed, list, x, y, w, h);
    qv_a11y_tree* tree = tree_of(ed);
    if (tree) {
        int32_t node = qv_a11y_push(tree, QV_A11Y_DIALOG, ed->qrs_title, x, y, w, h);
        qv_a11y_add_states(tree, node, 128);
        qv_a11y_set_description(tree, node, k_share_hint);
    }
    qv_ed_w.icon(list, 0xE00A, false, x + 36, y + 34, 24, COL_MENU);
    // A narrow dialog shortens its texts rather than letting them out of the box; the tree
    // keeps them whole.
    char fitted[256];
    fit_text(fitted, sizeof fitted, ed->qrs_title, 24, w - 60 - 24);
    qv_ed_w.text_c(list, fitted, x + 60, y + 34, COL_TEXT, 24);

    int32_t shown = qr_share_shown_part(ed);
    // The title and the code are read (the code by a camera, whole): no message covers them.
    toast_keep_clear(ed, x + 12, y + 14, w - 24, S + 48);
    qv_ed_w.fill_rrect(list, x + 24, y + 62, S, S, 12, COL_WHITE);
    int32_t n = 0;
    const uint8_t* modules = part_modules(ed, shown, &n);
    if (modules && n > 0 && S > 0) {
        float m = S / (float)(n + 8);
        float ox = x + 24 + (S - m * (float)n) / 2, oy = y + 62 + (S - m * (float)n) / 2;
        for (int32_t row = 0; row < n; ++row)
            for (int32_t col = 0; col < n;) {
                if (!modules[row * n + col]) {
                    ++col;
                    continue;
                }
                int32_t run = col;
                while (run < n && modules[row * n + run]) ++run;
                qv_ed_w.fill_rect(list, ox + m * (float)col, oy + m * (float)row,
                                  m * (float)(run - col) + 0.6f, m + 0.6f, k_dark);
                col = run;
            }
    }
    float line = y + 62 + S + 22;
    char label[64];
    std::snprintf(label, sizeof label, "Parte %d de %d", shown + 1, ed->qrs_parts);
    qv_ed_w.text_f(list, label, QV_FONT_MEDIUM, x + 24, line, COL_TEXT, 14);
    if (tree) {
        int32_t node = qv_a11y_add(tree, QV_A11Y_TEXT, "Parte", x + 24, line - 10, 120, 20);
        qv_a11y_set_value(tree, node, label);
    }
    // The dots go right of the label, and only when they leave it room.
    float dots_left = x + w - 24 - 12.f * (float)(ed->qrs_parts - 1) - 4;
    float label_right = x + 24 + qv_ed_w.text_width(label, 14) * 1.04f;
    if (ed->qrs_parts >= 2 && ed->qrs_parts <= 24 && label_right + 8 <= dots_left)
        for (int32_t i = 0; i < ed->qrs_parts; ++i) {
            float cx = x + w - 24 - 12.f * (float)(ed->qrs_parts - 1 - i);
            if (i == shown)
                qv_ed_w.fill_circle(list, cx, line, 4, COL_MENU);
            else
                qv_ed_w.fill_circle(list, cx, line, 3, k_dot);
        }
    fit_text(fitted, sizeof fitted, k_share_hint, 12, S);
    float hint_y = line + 22;
    qv_ed_w.text_c(list, fitted, x + 24, hint_y, COL_TEXT_DIM, 12);
    // Each text the dialog shows has its node, where it is read (and no message covers it).
    ax_text(ed, k_share_hint, fitted, x + 24, hint_y, 12);
    flat_button(ed, list, "Fechar", x + w - 114, y + h - 48, 90);
    if (tree) qv_a11y_pop(tree);
}

bool qrs_click(ed_state* ed, float px, float py) {
    float x, y, w, h;
    qrs_geom(ed, &x, &y, &w, &h);
    if (!inside(px, py, x, y, w, h) || inside(px, py, x + w - 114, y + h - 48, 90, 36))
        qr_share_close(ed);
    return true;
}

bool qrs_key(ed_state* ed, int32_t key, bool) {
    if (key == k_key_escape || key == k_key_enter) qr_share_close(ed);
    return true;
}

// ----------------------------------------------------------------------------- receive

bool qrr_is_open(const ed_state* ed) { return ed->qrr_open; }

void qr_recv_close(ed_state* ed) {
    if (ed->qrr_camera && s_camera_owner == ed) {
        qv_camera_close();
        s_camera_owner = nullptr;
    }
    ed->qrr_camera = 0;
    free_parts(ed);
    auto* reader = static_cast<qv_qr_reader*>(ed->qrr_reader);
    if (s_scan && s_scan->ed == ed) {
        // The scan going on reads these: they go when it returns.
        s_scan->close_pending = true;
    } else {
        qv_qr_reader_free(reader);
        std::free(ed->qrr_frame);
    }
    ed->qrr_reader = nullptr;
    ed->qrr_frame = nullptr;
    if (ed->qrr_preview) qv_image_release(ed->qrr_preview);
    ed->qrr_preview = nullptr;
    ed->qrr_open = 0;
}

void qr_recv_open(ed_state* ed, float x, float y) {
    qr_recv_close(ed);
    ed_tab* tab = cur_tab(ed);
    if (!tab || !tab_class(tab)->has_workspace) return;
    ed->qrr_open = 1;
    ed->qrr_at[0] = x;
    ed->qrr_at[1] = y;
    ed->qrr_reader = qv_qr_reader_new();
    ed->qrr_frame = static_cast<uint8_t*>(std::malloc(QRR_FRAME_BYTES));
    if (s_camera_owner && s_camera_owner != ed) {
        // Another editor reads the camera; fed payloads still come in.
        ed->qrr_camera = 0;
        quovix::util::utf8_copy(ed->qrr_prompt, sizeof ed->qrr_prompt,
                                "A câmera está em uso por outro editor");
        return;
    }
    ed->qrr_camera = qv_camera_open(640, 480) ? 1 : 0;
    if (ed->qrr_camera) {
        s_camera_owner = ed;
        quovix::util::utf8_copy(ed->qrr_prompt, sizeof ed->qrr_prompt, k_prompt);
    } else {
        quovix::util::utf8_copy(ed->qrr_prompt, sizeof ed->qrr_prompt, qv_camera_error());
    }
}

void qr_recv_text(ed_state* ed, const char* payload, size_t length) {
    if (!ed->qrr_open || !payload) return;
    qv_qr_part part;
    if (length < 8 || !qv_qr_part_parse((const uint8_t*)payload, length, &part)) return;
    if (part.total < 1 || part.total > QV_QR_MAX_PARTS || part.number < 1 ||
        part.number > part.total)
        return;
    if (std::strcmp(part.id, ed->qrr_id) != 0 || part.total != ed->qrr_total) {
        free_parts(ed);
        auto** slots = static_cast<char**>(std::calloc((size_t)part.total, sizeof(char*)));
        if (!slots) return;
        ed->qrr_parts = slots;
        ed->qrr_total = part.total;
        std::snprintf(ed->qrr_id, sizeof ed->qrr_id, "%s", part.id);
    }
    char*& slot = ed->qrr_parts[part.number - 1];
    if (slot) {
        // Every part is in only when a join failed: a repeat retries it.
        if (ed->qrr_count == ed->qrr_total) finish_receive(ed);
        return;
    }
    slot = part_text(part.bytes, part.count);
    if (!slot) return;
    if (++ed->qrr_count == ed->qrr_total) finish_receive(ed);
}

void qr_recv_frame(ed_state* ed) {
    if (!ed->qrr_open || !ed->qrr_camera || !ed->qrr_frame || !ed->qrr_reader) return;
    int32_t w = 0, h = 0;
    if (!qv_camera_frame(ed->qrr_frame, QRR_FRAME_BYTES, &w, &h)) {
        if (!qv_camera_is_open()) {
            // The camera went away: say so, and keep taking fed payloads.
            ed->qrr_camera = 0;
            s_camera_owner = nullptr;
            quovix::util::utf8_copy(ed->qrr_prompt, sizeof ed->qrr_prompt, qv_camera_error());
        }
        return;
    }
    if (w <= 0 || h <= 0 || (int64_t)w * h > QRR_FRAME_BYTES) return;
    qv_image* img = ed->qrr_preview;
    if (img && (qv_image_width(img) != w || qv_image_height(img) != h)) {
        qv_image_release(img);
        img = ed->qrr_preview = nullptr;
    }
    if (!img) img = ed->qrr_preview = qv_image_new(w, h, 4);
    if (uint8_t* px = img ? qv_image_data(img) : nullptr)
        for (int64_t i = 0, n = (int64_t)w * h; i < n; ++i) {
            uint8_t g = ed->qrr_frame[i];
            px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = g;
            px[4 * i + 3] = 255;
        }
    scan_guard guard;
    guard.ed = ed;
    guard.reader = static_cast<qv_qr_reader*>(ed->qrr_reader);
    guard.frame = ed->qrr_frame;
    scan_guard* outer = s_scan;
    s_scan = &guard;
    qv_qr_reader_scan(guard.reader, guard.frame, w, h, qr_found_cb, ed);
    s_scan = outer;
    if (guard.close_pending) {
        qv_qr_reader_free(guard.reader);
        std::free(guard.frame);
    }
}

void qrr_render(ed_state* ed, qv_renderable* list) {
    if (!ed->qrr_open || !ed_widgets_bound()) return;
    float x, y, w, h;
    qrs_geom(ed, &x, &y, &w, &h);
    float S = w - 48 > 0 ? w - 48 : 0;
    dim_and_body(ed, list, x, y, w, h);
    qv_a11y_tree* tree = tree_of(ed);
    if (tree) {
        int32_t node = qv_a11y_push(tree, QV_A11Y_DIALOG, "Receber blocos", x, y, w, h);
        qv_a11y_add_states(tree, node, 128);
        // The prompt, or why the camera did not open (drawn in red).
        qv_a11y_set_description(tree, node, ed->qrr_prompt);
    }
    qv_ed_w.icon(list, 0xF206, false, x + 36, y + 34, 24, COL_MENU);
    char fitted[256];
    fit_text(fitted, sizeof fitted, "Receber blocos", 24, w - 60 - 24);
    qv_ed_w.text_c(list, fitted, x + 60, y + 34, COL_TEXT, 24);
    float sx = x + 24, sy = y + 62;
    // The camera's view is what the user aims by: no message covers it or the title.
    toast_keep_clear(ed, x + 12, y + 14, w - 24, S + 48);
    qv_ed_w.fill_rrect(list, sx, sy, S, S, 12, COL_TIP_BG);
    if (qv_image* img = ed->qrr_preview) {
        float iw = (float)qv_image_width(img), ih = (float)qv_image_height(img);
        float k = S / ih < S / iw ? S / ih : S / iw;
        qv_draw_image(list, img, sx + (S - iw * k) / 2, sy + (S - ih * k) / 2, iw * k, ih * k);
    } else {
        qv_ed_w.icon(list, 0xF206, false, sx + S / 2, sy + S / 2, 64, {1, 1, 1, 0.5f});
    }
    const qv_ed_col bar = {1, 1, 1, 0.85f};
    float in = 0.14f * S, len = 0.18f * S;
    for (int32_t c = 0; c < 4; ++c) {
        float cx = c % 2 ? sx + S - in : sx + in, cy = c / 2 ? sy + S - in : sy + in;
        float dx = c % 2 ? -1.f : 1.f, dy = c / 2 ? -1.f : 1.f;
        qv_ed_w.fill_rect(list, dx > 0 ? cx : cx - len, dy > 0 ? cy : cy - 4, len, 4, bar);
        qv_ed_w.fill_rect(list, dx > 0 ? cx : cx - 4, dy > 0 ? cy : cy - len, 4, len, bar);
    }
    float line = sy + S + 22;
    char status[96];
    if (ed->qrr_total > 0)
        std::snprintf(status, sizeof status, "Recebidas %d de %d partes", ed->qrr_count,
                      ed->qrr_total);
    else
        std::snprintf(status, sizeof status, "%s",
                      ed->qrr_camera ? "Procurando QR..." : "Sem câmera");
    fit_text(fitted, sizeof fitted, status, 14 * 1.04f, S);
    qv_ed_w.text_f(list, fitted, QV_FONT_MEDIUM, sx, line, COL_TEXT, 14);
    if (tree) {
        int32_t node = qv_a11y_add(tree, QV_A11Y_ALERT, "Recebimento", sx, line - 10, S, 20);
        qv_a11y_set_value(tree, node, status);
    }
    if (ed->qrr_total > 0) {
        qv_ed_w.fill_rrect(list, sx, line + 14, S, 4, 2, COL_TAB_OFF);
        float fill = S * (float)ed->qrr_count / (float)ed->qrr_total;
        qv_ed_w.fill_rrect(list, sx, line + 14, fill > 4 ? fill : 4, 4, 2, COL_MENU);
    }
    fit_text(fitted, sizeof fitted, ed->qrr_prompt, 12, S);
    float prompt_y = line + 34;
    qv_ed_w.text_c(list, fitted, sx, prompt_y, ed->qrr_camera ? COL_TEXT_DIM : k_red, 12);
    // The prompt, or why nothing is read, has its node where it is read (and no message
    // covers it).
    ax_text(ed, ed->qrr_prompt, fitted, sx, prompt_y, 12);
    flat_button(ed, list, "Cancelar", x + w - 124, y + h - 48, 100);
    if (tree) qv_a11y_pop(tree);
}

bool qrr_click(ed_state* ed, float px, float py) {
    float x, y, w, h;
    qrs_geom(ed, &x, &y, &w, &h);
    if (!inside(px, py, x, y, w, h) || inside(px, py, x + w - 124, y + h - 48, 100, 36))
        qr_recv_close(ed);
    return true;
}

bool qrr_key(ed_state* ed, int32_t key, bool) {
    if (key == k_key_escape) qr_recv_close(ed);
    return true;
}

void qr_dialogs_free(ed_state* ed) {
    qr_share_close(ed);
    qr_recv_close(ed);
}

// ------------------------------------------------------------------ automation entries

void qv_editor_qr_show_part(qv_block* scene, int32_t part) {
    ed_state* ed = ed_of_scene(scene);
    if (!ed) return;
    ed->qrs_force = part >= 0 && part < ed->qrs_parts ? part : -1;
}

void qv_editor_qr_feed(qv_block* scene, const char* text) {
    ed_state* ed = ed_of_scene(scene);
    if (ed && ed->qrr_open && text) qr_recv_text(ed, text, std::strlen(text));
}
