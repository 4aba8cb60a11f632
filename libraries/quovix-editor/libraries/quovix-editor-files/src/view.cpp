// The file dialog's drawing, accessibility nodes and pointer presses.
#include "fd.h"

QV_EXTERN_C void qv_editor_files_view(ed_state* ed, qv_renderable* list) {
    (void)ed;
    (void)list;
}

QV_EXTERN_C bool qv_editor_files_click(ed_state* ed, float x, float y) {
    (void)x;
    (void)y;
    return ed->files.open != 0;
}
