// The QR share and receive dialogs: stacks shown as a cycle of QR codes, and codes read from
// the camera (or fed by automation) collected and imported into the current tab.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ed.h"

// Size of the receive dialog's frame buffer: one grey frame up to 1920 x 1088.
#define QRR_FRAME_BYTES 2088960

// Shares text (ownership taken; freed on failure) under a title: "Nada para compartilhar"
// for an empty text, a message when the text needs more parts than a receiver takes.
void qr_share_open(ed_state* ed, const char* title, char* text);
void qr_share_close(ed_state* ed);
// The 0-based part the share dialog shows at the current frame time.
int32_t qr_share_shown_part(const ed_state* ed);

void qr_recv_open(ed_state* ed, float x, float y);
void qr_recv_close(ed_state* ed);
// One decoded payload (the bytes need not be NUL-terminated).
void qr_recv_text(ed_state* ed, const char* payload, size_t length);
// Each frame while the receive dialog is open: the newest camera frame read and scanned.
void qr_recv_frame(ed_state* ed);

// The dialog rectangle both dialogs share, clamped so that it fits small windows.
void qrs_geom(const ed_state* ed, float* x, float* y, float* w, float* h);

bool qrs_is_open(const ed_state* ed);
void qrs_render(ed_state* ed, qv_renderable* list);
bool qrs_click(ed_state* ed, float px, float py);
bool qrs_key(ed_state* ed, int32_t key, bool ctrl);
bool qrr_is_open(const ed_state* ed);
void qrr_render(ed_state* ed, qv_renderable* list);
bool qrr_click(ed_state* ed, float px, float py);
bool qrr_key(ed_state* ed, int32_t key, bool ctrl);

// Frees what either dialog holds (the editor is being destroyed).
void qr_dialogs_free(ed_state* ed);
