// A stand-in for the image-editor module: its ten entry points record how the editor calls
// them, so that the image tab's forwarding can be checked without the real module.
#include <cstring>

#include "fake_image_module.h"
#include "quovix/editor.h"

namespace {
fake_image_log s_log;
}

#define FAKE extern "C" __attribute__((visibility("default")))

FAKE fake_image_log* fake_image_calls(void) { return &s_log; }
FAKE void qv_editor_image_view(ed_state*, qv_renderable*) { ++s_log.view; }
FAKE int qv_editor_image_click(ed_state*, float, float) { return ++s_log.click, 1; }
FAKE void qv_editor_image_drag(ed_state*, float, float) { ++s_log.drag; }
FAKE void qv_editor_image_release(ed_state*, float, float) { ++s_log.release; }
FAKE void qv_editor_image_load_file(ed_state*, const char* path, int mode) {
    ++s_log.load;
    s_log.last_mode = mode;
    std::strncpy(s_log.last_path, path, sizeof s_log.last_path - 1);
}
FAKE void qv_editor_image_save(ed_state*, const char* path) {
    ++s_log.save;
    std::strncpy(s_log.last_path, path, sizeof s_log.last_path - 1);
}
FAKE int32_t qv_editor_image_ensure(ed_state*, ed_tab*) { return ++s_log.ensure, 1; }
FAKE void qv_editor_image_sel_reset(ed_tab* tab) {
    ++s_log.sel_reset;
    tab->image.sel.active = 0;
}
FAKE void qv_editor_image_sel_commit(ed_tab*) { ++s_log.sel_commit; }
FAKE void qv_editor_image_zoom(ed_state*, int steps, float, float) {
    ++s_log.zoom;
    s_log.last_steps = steps;
}
