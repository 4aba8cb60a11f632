// The tooltip shown while Alt is held over a block.
#pragma once

#include "ed.h"

void update_tooltip(ed_state* ed, bool alt);
// A press while the tooltip is shown: true when it fell inside (the tooltip is hidden
// either way).
bool tooltip_press(ed_state* ed, float x, float y);
void render_tooltip(ed_state* ed, qv_renderable* list);
