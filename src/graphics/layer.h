// Internals of the graphics layer shared between its source files.
#pragma once

#include "quovix.h"

namespace qv::graphics {

// The current backend, initialised (falling back to the null backend when its init fails).
const qv_backend* ready_backend();
bool backend_is_ready();
// Calls the current backend's shutdown when it is ready and marks it not ready.
void backend_stop();

// Width estimate used when the backend cannot measure (advances of the interface font).
float estimate_text_width(const char* text, float size);

// The layer's window table: at most 16 rows, the last row moving into a removed one's place.
constexpr int k_max_windows = 16;

struct window_row {
    qv_block* block;  // the Graphics.Window instance
    uint64_t id;
};

int window_count();
const window_row* window_rows();
int window_find(uint64_t id);  // row index or -1

// Instance data of a Graphics.Window block.
struct window_data {
    void* handle;
    uint64_t id;
    uint8_t open;
};

// True for an instance of this layer's Graphics.Window type (so its data is a window_data).
bool is_window_block(qv_block* block);
// Closes the block's window when it is open; sets its "aberta" output to 0.
void window_close(qv_block* block);
// Closes every open window, the last row first.
void window_close_all();

// Writes one window's input record into the 30 outputs of a Graphics.Input block.
void input_write(qv_block* input, const qv_window_input& record);

// Input indices of Graphics.Window.
enum { k_in_title = 0, k_in_width, k_in_height, k_in_scene, k_in_input, k_in_main };
constexpr uint32_t k_input_outputs = 30;

}  // namespace qv::graphics
