// Presses and drags on the window chrome: header buttons, the tab bar, the stage buttons.
#pragma once

#include "ed.h"

// A press while the new-tab menu is open: it closes; true when a row was performed.
bool plus_menu_press(ed_state* ed, float x, float y);
// Moves tab `from` to place `to`, remapping every tab index and pool address kept.
void tab_move(ed_state* ed, int32_t from, int32_t to);
bool chrome_press(ed_state* ed, float x, float y);
bool chrome_motion(ed_state* ed, float x, float y);
bool chrome_release(ed_state* ed, float x, float y);
