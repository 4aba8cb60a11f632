// Sensors: the mouse on the stage, the wheel, keys, touches, accelerometer, gyroscope and
// the timer, all read from the host input state that the editor fills once per frame.
// Also the names of keys, in Portuguese and English.
#include "qv_input.h"
#include "quovix.h"
#include "quovix/util/text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using quovix::util::is_c_space;

// Used in both directions, so order matters: several names lead to one code, but a code gives back
// only its first row. Code 6 reads as "espaço" and code 2 as "enter", so moving rows changes the
// text that the last-key block outputs. Letters, digits and F-keys have no rows because their
// codes are computed from ranges.
struct key_row {
    const char* name;
    int code;
};

// Searched in order: the first row with a name or a code wins.
const key_row s_keys[] = {
    {"espaço", 6},
    {"espaco", 6},
    {"space", 6},
    {"seta para cima", 9},
    {"cima", 9},
    {"up", 9},
    {"seta para baixo", 10},
    {"baixo", 10},
    {"down", 10},
    {"seta para esquerda", 7},
    {"esquerda", 7},
    {"left", 7},
    {"seta para direita", 8},
    {"direita", 8},
    {"right", 8},
    {"enter", 2},
    {"return", 2},
    {"esc", 1},
    {"escape", 1},
    {"apagar", 3},
    {"backspace", 3},
    {"delete", 4},
    {"del", 4},
    {"tab", 5},
    {"home", 11},
    {"end", 12},
};

// Eight bytes hold the longest generated name, "f12" and its terminator, with room to spare.
char s_name_ring[4][8];
unsigned s_name_next;

// Bytes outside A to Z pass unchanged, so an accented letter such as ç must match exactly.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The loop stops at the first difference or at the end of the shorter text. The final comparison
// then holds only if both ended together, which keeps "esc" from matching "escape".
bool equal_folded(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (lower_ascii(*a) != lower_ascii(*b)) return false;
    return *a == *b;
}

// Evaluators that end without this helper or set_bool, such as eval_last_key and eval_reset_timer,
// clear the dirty flag themselves. A new evaluator has to do one or the other.
void set_number(qv_block* b, double x) {
    qv_block_set_output(b, 0, qv_value_number(x));
    b->dirty = 0;
}

void set_bool(qv_block* b, bool flag) {
    qv_block_set_output(b, 0, qv_value_integer(flag ? 1 : 0));
    b->dirty = 0;
}

// Rounds to whole stage units with halves going away from zero: 12.5 gives 13 and -12.5 gives -13.
void eval_mouse_x(qv_block* b, qv_rt*) { set_number(b, std::roundf(qv_input_mouse_x())); }
void eval_mouse_y(qv_block* b, qv_rt*) { set_number(b, std::roundf(qv_input_mouse_y())); }
void eval_mouse_down(qv_block* b, qv_rt*) { set_bool(b, qv_input_mouse_down()); }
void eval_mouse_right(qv_block* b, qv_rt*) { set_bool(b, qv_input_mouse_right_down()); }
void eval_mouse_over(qv_block* b, qv_rt*) { set_bool(b, qv_input_mouse_over_stage()); }
void eval_wheel(qv_block* b, qv_rt*) { set_number(b, qv_input_wheel()); }

// The -1 for any key has to be handled first, since it is not a key code that can be looked up as
// held.
void eval_key_pressed(qv_block* b, qv_rt* rt) {
    const char* name = qv_block_input_text(b, rt, 0);
    int code = qv_input_key_from_name(name);
    if (code == -1) {
        set_bool(b, qv_input_any_key_held());
        return;
    }
    // An empty input is quietly false, while text holding only spaces also yields code 0 but does
    // report the error. Either way the next line still sets the output to 0.
    if (code == 0 && name[0]) quovix_set_error(rt, "tecla desconhecida: '%s'", name);
    set_bool(b, code > 0 && qv_input_key_held(code));
}

void eval_last_key(qv_block* b, qv_rt*) {
    qv_block_set_output(b, 0, qv_value_text(qv_input_key_name(qv_input_last_key())));
    b->dirty = 0;
}

void eval_touching(qv_block* b, qv_rt*) { set_bool(b, qv_input_touch_count() > 0); }
void eval_touch_count(qv_block* b, qv_rt*) { set_number(b, qv_input_touch_count()); }

// Touch n counted from 1; anything else reads 0.
float touch_coordinate(qv_block* b, qv_rt* rt, float (*read)(int)) {
    int64_t n = qv_block_input_integer(b, rt, 0, 0);
    // The range is checked on the 64-bit number before narrowing, so a huge n cannot wrap round to
    // a valid touch. The host reader counts from 0, hence n - 1. As 0 is also a real coordinate, a
    // result of 0 does not prove that the touch is absent.
    return n >= 1 && n <= QV_INPUT_TOUCHES ? std::roundf(read(static_cast<int>(n - 1))) : 0.0f;
}

void eval_touch_x(qv_block* b, qv_rt* rt) {
    set_number(b, touch_coordinate(b, rt, qv_input_touch_x));
}
void eval_touch_y(qv_block* b, qv_rt* rt) {
    set_number(b, touch_coordinate(b, rt, qv_input_touch_y));
}

// x or 1, y or 2, z or 3 (first character after white space, either case); else -1.
int axis_in(qv_block* b, qv_rt* rt) {
    const char* p = qv_block_input_text(b, rt, 0);
    while (is_c_space(*p)) ++p;
    // Only one character decides, so "xyz" reads as x, and an empty text reaches the terminator
    // and gives -1.
    switch (lower_ascii(*p)) {
    case 'x':
    case '1': return 0;
    case 'y':
    case '2': return 1;
    case 'z':
    case '3': return 2;
    default: return -1;
    }
}

void eval_has_accel(qv_block* b, qv_rt*) { set_bool(b, qv_input_has_accel()); }
void eval_has_gyro(qv_block* b, qv_rt*) { set_bool(b, qv_input_has_gyro()); }

void eval_accel(qv_block* b, qv_rt* rt) {
    int axis = axis_in(b, rt);
    // Keeps two decimals: 9.80665 becomes 980.665, then 981, then 9.81. A negative axis gives 0
    // without asking the host.
    set_number(b, axis < 0 ? 0.0 : std::round(qv_input_accel(axis) * 100.0) / 100.0);
}

void eval_gyro(qv_block* b, qv_rt* rt) {
    int axis = axis_in(b, rt);
    set_number(b, axis < 0 ? 0.0 : std::round(qv_input_gyro(axis) * 100.0) / 100.0);
}

void eval_timer(qv_block* b, qv_rt*) {
    // Rounds to thousandths: 1.23456 becomes 1234.56, then 1235, then 1.235.
    set_number(b, std::round(qv_input_timer() * 1000.0) / 1000.0);
}

void eval_reset_timer(qv_block* b, qv_rt*) {
    qv_input_timer_reset();
    b->dirty = 0;
}

// These port arrays are shared between blocks, so renaming a port here renames it in every row
// that uses the array.
const qv_port_desc s_number_out[] = {{"numero", QV_NONE}};
const qv_port_desc s_pressed_out[] = {{"pressionado?", QV_INTEGER}};
const qv_port_desc s_over_out[] = {{"sobre o palco?", QV_INTEGER}};
const qv_port_desc s_key_in[] = {{"tecla", QV_TEXT}};
const qv_port_desc s_key_out[] = {{"pressionada?", QV_INTEGER}};
const qv_port_desc s_text_out[] = {{"texto", QV_TEXT}};
const qv_port_desc s_touching_out[] = {{"tocando?", QV_INTEGER}};
const qv_port_desc s_n_in[] = {{"n", QV_INTEGER}};
const qv_port_desc s_has_out[] = {{"tem?", QV_INTEGER}};
const qv_port_desc s_axis_in[] = {{"eixo", QV_TEXT}};

// Each row must pair an evaluator with ports that fit it: those reading input 0 need an input
// array, and those writing output 0 need an output array.
const qv_block_def s_blocks[] = {
    QV_BLOCK("Input.MouseX", nullptr, s_number_out, eval_mouse_x,
             "Posicao x do mouse no palco (-240 a 240)"),
    QV_BLOCK("Input.MouseY", nullptr, s_number_out, eval_mouse_y,
             "Posicao y do mouse no palco (-180 a 180)"),
    QV_BLOCK("Input.MouseDown", nullptr, s_pressed_out, eval_mouse_down,
             "Verdadeiro enquanto o botao do mouse estiver apertado"),
    QV_BLOCK("Input.MouseRight", nullptr, s_pressed_out, eval_mouse_right,
             "Verdadeiro enquanto o botao direito estiver apertado"),
    QV_BLOCK("Input.MouseOver", nullptr, s_over_out, eval_mouse_over,
             "Verdadeiro se o mouse estiver sobre o palco"),
    QV_BLOCK("Input.Wheel", nullptr, s_number_out, eval_wheel,
             "Quanto a roda do mouse girou neste quadro"),
    QV_BLOCK("Input.KeyPressed", s_key_in, s_key_out, eval_key_pressed,
             "Verdadeiro enquanto a tecla estiver apertada"),
    QV_BLOCK("Input.LastKey", nullptr, s_text_out, eval_last_key, "Nome da ultima tecla apertada"),
    QV_BLOCK("Input.Touching", nullptr, s_touching_out, eval_touching,
             "Verdadeiro se algum dedo estiver na tela"),
    QV_BLOCK("Input.TouchCount", nullptr, s_number_out, eval_touch_count,
             "Quantos dedos estao na tela"),
    QV_BLOCK("Input.TouchX", s_n_in, s_number_out, eval_touch_x, "Posicao x do toque N no palco"),
    QV_BLOCK("Input.TouchY", s_n_in, s_number_out, eval_touch_y, "Posicao y do toque N no palco"),
    QV_BLOCK("Input.HasAccel", nullptr, s_has_out, eval_has_accel,
             "Verdadeiro se o aparelho tiver acelerometro"),
    QV_BLOCK("Input.Accel", s_axis_in, s_number_out, eval_accel,
             "Aceleracao no eixo x, y ou z (m/s², inclui a gravidade)"),
    QV_BLOCK("Input.HasGyro", nullptr, s_has_out, eval_has_gyro,
             "Verdadeiro se o aparelho tiver giroscopio"),
    QV_BLOCK("Input.Gyro", s_axis_in, s_number_out, eval_gyro,
             "Velocidade de giro no eixo x, y ou z (graus por segundo)"),
    QV_BLOCK("Input.Timer", nullptr, s_number_out, eval_timer,
             "Segundos desde a bandeira verde (ou do ultimo zerar)"),
    QV_BLOCK("Input.ResetTimer", nullptr, nullptr, eval_reset_timer, "Zera o cronometro"),
};

const qv_category s_category = {"Sensores", QV_RGB(92, 177, 214), QV_RGB(46, 142, 184)};

bool input_init(qv_rt* rt, qv_library* lib) {
    // The count comes from the array itself, so a new row in s_blocks is registered without
    // further changes here.
    return qv_register_blocks(rt, lib, &s_category, "src/qv_input.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// Nothing to release: the tables and the name ring are static.
void input_deinit(qv_rt*, qv_library*) {}

const qv_lib_desc _qv_lib_desc_input = {
    .name = "quovix-input", .version = "1.0.0", .init = input_init, .deinit = input_deinit};

}  // namespace

// Trims the name, then tries the any-key words, single letters and digits, F-keys and finally the
// table. The numeric ranges must stay in step with qv_input_key_name, which reverses them.
QV_EXTERN_C QV_EXPORT int qv_input_key_from_name(const char* name) {
    if (!name) return 0;
    while (is_c_space(*name)) ++name;
    size_t n = std::strlen(name);
    while (n > 0 && is_c_space(name[n - 1])) --n;
    // The limit leaves room for the terminator in the 32-byte copy. A null, blank or longer name
    // gives 0.
    if (n < 1 || n > 31) return 0;
    char key[32];
    // The copy is needed because trailing white space cannot be cut off in the caller's constant
    // text.
    std::memcpy(key, name, n);
    key[n] = '\0';
    if (equal_folded(key, "qualquer") || equal_folded(key, "any")) return -1;
    char c = lower_ascii(key[0]);
    // "C" gives 64 + 2 = 66. A lone "f" also returns here as a letter, before the F-key test.
    if (n == 1 && c >= 'a' && c <= 'z') return 64 + (c - 'a');
    if (n == 1 && c >= '0' && c <= '9') return 90 + (c - '0');
    bool digits = n >= 2 && n <= 3 && key[1] >= '0' && key[1] <= '9' &&
                  (n == 2 || (key[2] >= '0' && key[2] <= '9'));
    if (c == 'f' && digits) {
        int f = key[1] - '0';
        // "F12" builds 1, then 1 * 10 + 2 = 12, and returns 24. "f01" is accepted as f1, while
        // "f0" and "f13" fall through to the table and end as 0.
        if (n == 3) f = f * 10 + (key[2] - '0');
        if (f >= 1 && f <= 12) return 12 + f;
    }
    for (const key_row& row : s_keys)
        if (equal_folded(key, row.name)) return row.code;
    return 0;
}

QV_EXTERN_C QV_EXPORT const char* qv_input_key_name(int code) {
    // Takes a slot before knowing whether it is needed; the table path below gives it back, so
    // table names do not shorten the life of earlier results.
    char* out = s_name_ring[s_name_next++ % 4];
    if (code >= 64 && code <= 89) {
        out[0] = static_cast<char>('a' + (code - 64));
        out[1] = '\0';
        return out;
    }
    if (code >= 90 && code <= 99) {
        out[0] = static_cast<char>('0' + (code - 90));
        out[1] = '\0';
        return out;
    }
    if (code >= 13 && code <= 24) {
        std::snprintf(out, sizeof s_name_ring[0], "f%d", code - 12);
        return out;
    }
    --s_name_next;  // table names are static: the ring slot stays free
    // Codes without a row, including 0 and -1, end as the empty text.
    for (const key_row& row : s_keys)
        if (row.code == code) return row.name;
    return "";
}

QV_LIBRARY_EXPORTS(qv_input_get_library, _qv_lib_desc_input)
