// Pen: drawing on the host's 480 by 360 stage. Every type ends the virtual machine's
// slice after it runs, so each drawing step of a script shows in a frame of its own.
#include "quovix.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

// k_need_image and k_need_points are complete messages and go out as the argument of "%s".
// k_no_image is itself a format, so each use must pass exactly one name for its %s.
const char k_need_image[] = "desenhe: encaixe uma imagem ou uma lista de pontos";
const char k_need_points[] = "desenhe: a lista precisa ter pontos [x, y]";
const char k_no_image[] = "imagem '%s' nao encontrada";

// The stage takes single-precision floats; numbers past their range are clamped first.
float to_float(double x) {
    // NaN has to be caught first: it compares false with both limits and would reach the cast. As
    // examples, 1e300 and infinity become FLT_MAX, while NaN becomes 0.
    if (std::isnan(x)) return 0.0f;
    if (x > FLT_MAX) return FLT_MAX;
    if (x < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(x);
}

// Reads input i as a stage number. The fallback is handed to the host and whatever comes back is
// clamped, so every number a block here passes to the stage stays finite.
float number_in(qv_block* b, qv_rt* rt, uint32_t i, double fallback = 0.0) {
    return to_float(qv_block_input_number(b, rt, i, fallback));
}

void eval_clear(qv_block* b, qv_rt*) {
    qv_stage_clear();
    // Every eval function in the pen library clears dirty before it returns, also after it has
    // reported an error.
    b->dirty = 0;
}

void eval_background(qv_block* b, qv_rt* rt) {
    qv_stage_set_background(number_in(b, rt, 0), number_in(b, rt, 1), number_in(b, rt, 2));
    b->dirty = 0;
}

void eval_pen_color(qv_block* b, qv_rt* rt) {
    qv_stage_set_pen(number_in(b, rt, 0), number_in(b, rt, 1), number_in(b, rt, 2));
    b->dirty = 0;
}

void eval_pen_size(qv_block* b, qv_rt* rt) {
    qv_stage_set_pen_size(number_in(b, rt, 0));
    b->dirty = 0;
}

void eval_line(qv_block* b, qv_rt* rt) {
    qv_stage_line(number_in(b, rt, 0), number_in(b, rt, 1), number_in(b, rt, 2),
                  number_in(b, rt, 3));
    b->dirty = 0;
}

void eval_rect(qv_block* b, qv_rt* rt) {
    qv_stage_rect(number_in(b, rt, 0), number_in(b, rt, 1), number_in(b, rt, 2),
                  number_in(b, rt, 3));
    b->dirty = 0;
}

void eval_circle(qv_block* b, qv_rt* rt) {
    qv_stage_circle(number_in(b, rt, 0), number_in(b, rt, 1), number_in(b, rt, 2));
    b->dirty = 0;
}

// The stage keeps a text's first 95 bytes; numbers are written out, other kinds draw "".
void eval_text(qv_block* b, qv_rt* rt) {
    // Reads the raw value instead of asking for text, because the kind decides how it is written.
    qv_value v = qv_block_get_input(b, rt, 0);
    char number[32] = "";
    // text starts out pointing at the number buffer, so the snprintf calls below need no
    // assignment of their own, and a kind that none of the tests match draws the buffer's initial
    // "".
    const char* text = number;
    if (v.kind == QV_TEXT && v.payload.s) text = v.payload.s;
    if (v.kind == QV_INTEGER)
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(v.payload.i));
    // %g keeps six significant digits: 3.0 shows as "3" and 1234567.0 as "1.23457e+06". The 32
    // bytes also hold the longest 64-bit integer, 20 characters and the NUL.
    if (v.kind == QV_REAL) std::snprintf(number, sizeof number, "%g", v.payload.r);
    qv_stage_text(text, number_in(b, rt, 1), number_in(b, rt, 2));
    b->dirty = 0;
}

// A list of [x, y] points, offset by (x, y): lines between consecutive points, or a dot
// of radius 1 for a single point. Stops at the first item that is not a point.
void draw_points(qv_rt* rt, const qv_json_node* list, float x, float y) {
    // An empty list draws nothing and is no error. With the offset (100, 50),
    // [[0,0],[10,0],[10,5]] gives two lines: (100,50) to (110,50), then on to (110,55).
    uint32_t n = qv_json_array_length(list);
    float px = 0.0f, py = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const qv_json_node* item = list->u.array.items[i];
        // The kind is tested before u.array is touched, since the union holds an array only for
        // that kind. Elements after the second are ignored, and lines drawn before a bad item stay
        // on the stage.
        if (qv_json_kind(item) != QV_JSON_ARRAY || item->u.array.length < 2) {
            quovix_set_error(rt, "%s", k_need_points);
            return;
        }
        float qx = x + to_float(qv_json_as_number(item->u.array.items[0], 0.0));
        float qy = y + to_float(qv_json_as_number(item->u.array.items[1], 0.0));
        // The first point has no predecessor, so it only fills px and py for the next round.
        if (i > 0) qv_stage_line(px, py, qx, qy);
        px = qx;
        py = qy;
    }
    // A single point produced no line above; px and py still hold it, offset included.
    if (n == 1) qv_stage_circle(px, py, 1.0f);
}

void eval_draw(qv_block* b, qv_rt* rt) {
    // Zoom falls back to 1, the coordinates to 0. Only the QV_IMAGE case uses zoom; point lists
    // and images drawn by name ignore it.
    float x = number_in(b, rt, 1), y = number_in(b, rt, 2), zoom = number_in(b, rt, 3, 1.0);
    qv_value v = qv_block_get_input(b, rt, 0);
    // The input may carry an image, a JSON array of points or the name of a stored image. QV_NONE
    // draws nothing without an error; each remaining kind, and a null or empty payload, reports
    // k_need_image.
    switch (v.kind) {
    case QV_NONE: break;
    case QV_IMAGE:
        if (!v.payload.image)
            quovix_set_error(rt, "%s", k_need_image);
        else
            qv_stage_image_zoom(v.payload.image, x, y, zoom);
        break;
    case QV_JSON:
        if (qv_json_kind(v.payload.json) != QV_JSON_ARRAY)
            quovix_set_error(rt, "%s", k_need_image);
        else
            draw_points(rt, v.payload.json, x, y);
        break;
    case QV_TEXT:
        // The name is looked up before drawing so that a missing image can be reported with its
        // name.
        if (!v.payload.s || !v.payload.s[0])
            quovix_set_error(rt, "%s", k_need_image);
        else if (!qv_image_store_get(v.payload.s))
            quovix_set_error(rt, k_no_image, v.payload.s);
        else
            qv_stage_image_named(v.payload.s, x, y);
        break;
    default: quovix_set_error(rt, "%s", k_need_image);
    }
    b->dirty = 0;
}

void eval_image_name(qv_block* b, qv_rt* rt) {
    qv_value v = qv_block_get_input(b, rt, 0);
    // A value that is not text is looked up as an empty name. Unlike eval_draw, this block reads x
    // and y only once the image has been found.
    const char* name = v.kind == QV_TEXT && v.payload.s ? v.payload.s : "";
    if (!qv_image_store_get(name))
        quovix_set_error(rt, k_no_image, name);
    else
        qv_stage_image_named(name, number_in(b, rt, 1), number_in(b, rt, 2));
    b->dirty = 0;
}

// The order of the entries is the input index the eval functions use, so reordering a port list
// means changing the indices there too.
const qv_port_desc s_rgb[] = {{"r", QV_REAL}, {"g", QV_REAL}, {"b", QV_REAL}};
const qv_port_desc s_size[] = {{"tamanho", QV_REAL}};
const qv_port_desc s_line[] = {{"x1", QV_REAL}, {"y1", QV_REAL}, {"x2", QV_REAL}, {"y2", QV_REAL}};
const qv_port_desc s_rect[] = {
    {"x", QV_REAL}, {"y", QV_REAL}, {"largura", QV_REAL}, {"altura", QV_REAL}};
const qv_port_desc s_circle[] = {{"x", QV_REAL}, {"y", QV_REAL}, {"raio", QV_REAL}};
const qv_port_desc s_text[] = {{"texto", QV_TEXT}, {"x", QV_REAL}, {"y", QV_REAL}};
// The first port is declared QV_NONE because eval_draw accepts several kinds and sorts them out
// itself.
const qv_port_desc s_draw[] = {
    {"imagem", QV_NONE}, {"x", QV_REAL}, {"y", QV_REAL}, {"escala", QV_REAL}};
const qv_port_desc s_by_name[] = {{"nome", QV_TEXT}, {"x", QV_REAL}, {"y", QV_REAL}};

// Each entry ties a type name to its input ports and eval function; none has outputs. A new
// drawing type needs QV_TYPE_ENDS_SLICE as well, or its step would not get a frame of its own.
const qv_block_def s_blocks[] = {
    QV_BLOCK("Stage.Clear", nullptr, nullptr, eval_clear, "Limpa o palco",
             .flags = QV_TYPE_ENDS_SLICE),
    QV_BLOCK("Stage.Background", s_rgb, nullptr, eval_background, "Define a cor de fundo do palco",
             .flags = QV_TYPE_ENDS_SLICE),
    QV_BLOCK("Stage.PenColor", s_rgb, nullptr, eval_pen_color, "Define a cor da caneta",
             .flags = QV_TYPE_ENDS_SLICE),
    QV_BLOCK("Stage.PenSize", s_size, nullptr, eval_pen_size, "Define a espessura da caneta",
             .flags = QV_TYPE_ENDS_SLICE),
    QV_BLOCK("Stage.Line", s_line, nullptr, eval_line, "Desenha uma linha entre dois pontos",
             .flags = QV_TYPE_ENDS_SLICE),
    QV_BLOCK("Stage.Rect", s_rect, nullptr, eval_rect, "Desenha um retangulo",
             .flags = QV_TYPE_ENDS_SLICE),
    QV_BLOCK("Stage.Circle", s_circle, nullptr, eval_circle, "Desenha um circulo",
             .flags = QV_TYPE_ENDS_SLICE),
    QV_BLOCK("Stage.Text", s_text, nullptr, eval_text, "Escreve um texto no palco",
             .flags = QV_TYPE_ENDS_SLICE),
    QV_BLOCK("Stage.Draw", s_draw, nullptr, eval_draw,
             "Desenha a imagem (com zoom opcional) ou a lista de pontos que vier de outro bloco",
             .flags = QV_TYPE_ENDS_SLICE),
    QV_BLOCK("Stage.ImageByName", s_by_name, nullptr, eval_image_name,
             "Desenha no palco a imagem com esse nome", .flags = QV_TYPE_ENDS_SLICE),
};

const qv_category s_category = {"Caneta", QV_RGB(15, 189, 140), QV_RGB(11, 142, 105)};

bool pen_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_pen.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// Nothing to release: the library keeps only constant tables of its own.
void pen_deinit(qv_rt*, qv_library*) {}

const qv_lib_desc _qv_lib_desc_pen = {
    .name = "quovix-pen", .version = "1.0.0", .init = pen_init, .deinit = pen_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_pen_get_library, _qv_lib_desc_pen)
