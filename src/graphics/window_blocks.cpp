// The "quovix-graphics" library: Graphics.Input carries one window's input of the frame,
// Graphics.Window opens a window tied to a scene and an input block, Graphics.Run runs the
// main loop. Also the layer's window table, which those blocks and the loop share.
#include "layer.h"

#include <cstring>

namespace qv::graphics {
namespace {

// The first s_count entries are the open windows, without gaps. eval_window appends a row and
// remove_row fills a hole with the last one, so the order need not be the order of opening and an
// index may point to another window after a close. The id is what stays with a window.
window_row s_rows[k_max_windows];
int s_count = 0;
// Ids start at 1 and go up with each opened window, so the zeroed data of a block that never
// opened matches no row.
uint64_t s_next_id = 1;

window_data* data_of(qv_block* b) { return static_cast<window_data*>(b->data); }

void remove_row(uint64_t id) {
    int i = window_find(id);
    if (i < 0) return;
    // The last row moves into the gap: removing A from A, B, C leaves C, B. When the row is itself
    // the last, it is copied onto itself and only the count drops.
    s_rows[i] = s_rows[--s_count];
}

}  // namespace

int window_count() { return s_count; }
// Only the first window_count() rows are valid. This is the live table, so a window closed during
// a walk can move a row already ahead to a place already passed.
const window_row* window_rows() { return s_rows; }

int window_find(uint64_t id) {
    for (int i = 0; i < s_count; ++i)
        if (s_rows[i].id == id) return i;
    return -1;
}

// Repeated calls do nothing, since open is cleared at the end. The row goes first, then the
// backend's window, then the block's own state and its output.
void window_close(qv_block* block) {
    window_data* d = data_of(block);
    if (!d || !d->open) return;
    remove_row(d->id);
    if (d->handle && backend_is_ready()) {
        const qv_backend* b = qv_graphics_backend();
        if (b->window_close) b->window_close(d->handle);
    }
    d->handle = nullptr;
    d->open = 0;
    qv_block_set_output(block, 0, qv_value_integer(0));
}

void window_close_all() {
    while (s_count > 0) window_close(s_rows[s_count - 1].block);
}

namespace {

// Lists the held codes in ascending order, from 1 up; code 0 is never reported. If the array
// cannot be made the result is null, which set_json turns into an empty value.
qv_json_node* key_list(const qv_window_input& in) {
    qv_json_node* a = qv_json_array();
    for (int code = 1; a && code < QV_KEY_CODES; ++code) {
        if (!in.keys_held[code]) continue;
        qv_json_node* n = qv_json_number(code);
        qv_json_array_push(a, n);
        qv_json_release(n);
    }
    return a;
}

qv_json_node* number_list(const float* v, int n) {
    qv_json_node* a = qv_json_array();
    for (int i = 0; a && i < n; ++i) {
        qv_json_node* x = qv_json_number(v[i]);
        qv_json_array_push(a, x);
        qv_json_release(x);
    }
    return a;
}

qv_json_node* touch_list(const qv_window_input& in) {
    qv_json_node* a = qv_json_array();
    // The count comes from the backend and is clamped before it indexes the touch arrays: -1 gives
    // 0, anything above QV_MAX_TOUCHES gives QV_MAX_TOUCHES.
    int n = in.touches < 0 ? 0 : in.touches > QV_MAX_TOUCHES ? QV_MAX_TOUCHES : in.touches;
    for (int i = 0; a && i < n; ++i) {
        const float xy[2] = {in.touch_x[i], in.touch_y[i]};
        qv_json_node* pair = number_list(xy, 2);
        qv_json_array_push(a, pair);
        qv_json_release(pair);
    }
    return a;
}

// Hands a new JSON node to an output, which keeps its own reference.
void set_json(qv_block* b, uint32_t index, qv_json_node* node) {
    qv_block_set_output(b, index, node ? qv_value_json(node) : qv_value_none());
    qv_json_release(node);
}

// A backend from a file might not terminate its texts: never read past the field.
qv_value bounded_text(const char* field, size_t size) {
    // The size passed in must be from 1 to QV_DROP_PATH_SIZE, as nothing here checks it against
    // the buffer.
    char buffer[QV_DROP_PATH_SIZE];
    // One byte is kept for the terminator: a field of 8 bytes with no zero in it gives 7 bytes of
    // text.
    size_t n = strnlen(field, size - 1);
    std::memcpy(buffer, field, n);
    buffer[n] = '\0';
    return qv_value_text(buffer);
}

}  // namespace

// The numbers are positions in k_input_ports; a port inserted or moved there must be renumbered
// here too.
void input_write(qv_block* b, const qv_window_input& in) {
    auto integer = [&](uint32_t i, int32_t v) { qv_block_set_output(b, i, qv_value_integer(v)); };
    auto real = [&](uint32_t i, float v) { qv_block_set_output(b, i, qv_value_real(v)); };
    real(0, in.mouse_x);
    real(1, in.mouse_y);
    integer(2, in.l_held);
    integer(3, in.r_held);
    integer(4, in.l_down);
    integer(5, in.l_up);
    integer(6, in.r_down);
    integer(7, in.r_up);
    real(8, in.scroll_dx);
    real(9, in.scroll_dy);
    integer(10, in.key);
    integer(11, in.key_mod);
    integer(12, in.key_repeat);
    qv_block_set_output(b, 13, bounded_text(in.text, sizeof in.text));
    integer(14, in.close);
    integer(15, in.win_w);
    integer(16, in.win_h);
    qv_block_set_output(b, 17, bounded_text(in.drop_file, sizeof in.drop_file));
    integer(18, in.mod_state);
    set_json(b, 19, key_list(in));
    set_json(b, 20, touch_list(in));
    // A missing sensor gives an empty array, so it can be told apart from a reading of three
    // zeros.
    set_json(b, 21, number_list(in.accel, in.has_accel ? 3 : 0));
    set_json(b, 22, number_list(in.gyro, in.has_gyro ? 3 : 0));
    integer(23, in.win_x);
    integer(24, in.win_y);
    integer(25, in.mouse_in);
    real(26, in.gmouse_x);
    real(27, in.gmouse_y);
    real(28, in.zoom);
    // The integer helper above takes an int32_t, and a 32-bit millisecond count passes INT32_MAX
    // after about 24.8 days; going through it would turn later times negative.
    qv_block_set_output(b, 29, qv_value_integer(in.press_ms));
}

namespace {

const qv_port_desc k_input_ports[k_input_outputs] = {
    {"mouse_x", QV_REAL},       {"mouse_y", QV_REAL},     {"l_held", QV_INTEGER},
    {"r_held", QV_INTEGER},     {"l_down", QV_INTEGER},   {"l_up", QV_INTEGER},
    {"r_down", QV_INTEGER},     {"r_up", QV_INTEGER},     {"scroll_dx", QV_REAL},
    {"scroll_dy", QV_REAL},     {"key", QV_INTEGER},      {"key_mod", QV_INTEGER},
    {"key_repeat", QV_INTEGER}, {"text", QV_TEXT},        {"close", QV_INTEGER},
    {"win_w", QV_INTEGER},      {"win_h", QV_INTEGER},    {"drop_file", QV_TEXT},
    {"mod_state", QV_INTEGER},  {"keys_held", QV_JSON},   {"touches", QV_JSON},
    {"accel", QV_JSON},         {"gyro", QV_JSON},        {"win_x", QV_INTEGER},
    {"win_y", QV_INTEGER},      {"mouse_in", QV_INTEGER}, {"gmouse_x", QV_REAL},
    {"gmouse_y", QV_REAL},      {"zoom", QV_REAL},        {"press_ms", QV_INTEGER},
};

// Pulled before the loop wrote anything: each empty output gets the zero of its kind.
void eval_input(qv_block* b, qv_rt*) {
    for (uint32_t i = 0; i < b->n_outputs && i < k_input_outputs; ++i) {
        // Values already written by input_write are kept; only outputs that still hold nothing are
        // filled.
        if (b->outputs[i].kind != QV_NONE) continue;
        switch (k_input_ports[i].kind) {
        case QV_TEXT: qv_block_set_output(b, i, qv_value_text("")); break;
        case QV_JSON: set_json(b, i, qv_json_array()); break;
        case QV_REAL: qv_block_set_output(b, i, qv_value_real(0.0)); break;
        default: qv_block_set_output(b, i, qv_value_integer(0)); break;
        }
    }
    b->dirty = 0;
}

int32_t size_input(qv_block* b, qv_rt* rt, uint32_t index, int32_t fallback) {
    qv_value v = qv_block_get_input(b, rt, index);
    // The range is checked before the cast, as 4294967297 would otherwise be cut to 1. Zero,
    // negative and non-integer inputs also give the fallback.
    if (v.kind != QV_INTEGER || v.payload.i <= 0 || v.payload.i > INT32_MAX) return fallback;
    return static_cast<int32_t>(v.payload.i);
}

// Opens the window once: while it is open, a new evaluation returns early, so later changes of
// title or size are not applied here. A failed attempt leaves the data untouched, and the next
// evaluation tries again.
void eval_window(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    window_data* d = data_of(b);
    if (!d || d->open) return;
    // Checked before the backend opens anything, so a window always finds a free row below.
    if (s_count >= k_max_windows) {
        quovix_set_error(rt, "Graphics.Window: limite de %d janelas", k_max_windows);
        return;
    }
    qv_value title = qv_block_get_input(b, rt, k_in_title);
    const char* text = title.kind == QV_TEXT && title.payload.s ? title.payload.s : "Quovix";
    int32_t width = size_input(b, rt, k_in_width, 640);
    int32_t height = size_input(b, rt, k_in_height, 480);
    const qv_backend* backend = ready_backend();
    void* handle = backend->window_open(text, width, height);
    if (!handle) {
        quovix_set_error(rt, "Graphics.Window: o backend '%s' não abriu a janela",
                         backend->name ? backend->name : "?");
        return;
    }
    d->handle = handle;
    d->open = 1;
    d->id = s_next_id++;
    s_rows[s_count++] = {b, d->id};
    qv_block_set_output(b, 0, qv_value_integer(1));
}

bool window_init(qv_block* b, qv_rt*) {
    // With open at 0, deinit of a block that never opened a window returns early in window_close.
    std::memset(b->data, 0, sizeof(window_data));
    return true;
}

// Also drops the row, which would otherwise keep a pointer to a block that is gone.
void window_deinit(qv_block* b, qv_rt*) { window_close(b); }

void eval_run(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    qv_graphics_run(rt);
}

// The order must agree with the k_in_ indexes by which eval_window reads its inputs.
const qv_port_desc k_window_inputs[] = {
    {"título", QV_TEXT}, {"largura", QV_INTEGER}, {"altura", QV_INTEGER},
    {"cena", QV_BLOCK},  {"entrada", QV_BLOCK},   {"principal", QV_INTEGER},
};
const qv_port_desc k_window_outputs[] = {{"aberta", QV_INTEGER}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Graphics.Input", nullptr, k_input_ports, eval_input, nullptr,
             .flags = QV_TYPE_HIDDEN),
    QV_BLOCK("Graphics.Window", k_window_inputs, k_window_outputs, eval_window, nullptr,
             .flags = QV_TYPE_HIDDEN, .data_size = sizeof(window_data), .init = window_init,
             .deinit = window_deinit),
    QV_BLOCK("Graphics.Run", nullptr, nullptr, eval_run, nullptr, .flags = QV_TYPE_HIDDEN),
};

bool library_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, nullptr, "src/graphics/window_blocks.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// The windows die with the backend: close them first so no handle outlives it.
void library_deinit(qv_rt*, qv_library*) {
    window_close_all();
    backend_stop();
}

const qv_lib_desc k_desc = {
    .name = "quovix-graphics", .version = "1.0.0", .init = library_init, .deinit = library_deinit};

}  // namespace

// Callers cast data to window_data on the strength of this test, so it asks for the evaluation
// function, the type name and non-null data together. A null block gives false.
bool is_window_block(qv_block* b) {
    return b && b->type && b->type->eval == eval_window && b->data && b->type->type_name &&
           std::strcmp(b->type->type_name, "Graphics.Window") == 0;
}

}  // namespace qv::graphics

QV_API bool qv_graphics_window_is_open(qv_block* block) {
    return qv::graphics::is_window_block(block) &&
           static_cast<qv::graphics::window_data*>(block->data)->open;
}

// Linked into the program only, which registers it by name; no plug-in file exports it.
extern "C" const qv_lib_desc* qv_graphics_get_library(void) { return &qv::graphics::k_desc; }
