// Start-up of the program: command line, built-in libraries, the main window's blocks.
#pragma once

#include "../core/linked.h"

namespace qv::app {

struct window_size {
    int width;
    int height;
};

// QUOVIX_WIN_SIZE read as "%dx%d"; unset, malformed or not a sane size (each side 1 to
// 16384) gives 1280 by 800.
window_size parse_window_size(const char* text);

// Registers one built-in library: its file ("lib<name>.so" on the search path) when it
// loads and registers, else the linked-in copy; a file found that fails is named on
// standard error with the reason. The result is ignored by start-up.
bool reg_core(qv_rt* rt, const char* name, qv::library_getter get);

// Creates the input, scene and window instances and wires them through input defaults;
// the window block, or null when a type is missing or an instance cannot be made.
qv_block* build_main_window(qv_rt* rt, window_size size);

// Keeps the opened main window at least the size the editor's layouts hold at, when the
// built-in SDL2 backend shows it (other backends are told nothing).
void hold_least_size(qv_block* window);

}  // namespace qv::app
