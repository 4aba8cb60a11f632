// The image tab's drawing and accessibility nodes.
#include "img.h"

QV_EXTERN_C void qv_editor_image_view(ed_state* ed, qv_renderable* list) {
    (void)ed;
    (void)list;
}
