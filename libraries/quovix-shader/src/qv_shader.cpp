// Shader: the palette of shader blocks. They mean nothing on their own: the 3D library's
// "compile o shader" reads them from the JSON of the attached stack. Run directly, each
// says so.
#include "quovix.h"

namespace {

// Every block of the table shares this evaluator, so the label taken from the block's own type is
// what tells the errors apart. It reads no input and sets no output. The label goes in as an
// argument of the format, never as the format itself, because labels hold marks such as "%1":
// Shader.Red is reported as "vermelho de %1", mark included. A block without a type or label is
// named "de shader".
void eval_outside(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const char* label = b->type && b->type->label ? b->type->label : "de shader";
    quovix_set_error(rt, "o bloco \"%s\" só funciona dentro de \"compile o shader\"", label);
}

// The kind stays QV_NONE because one port serves different values: a colour or a number in
// Shader.Pixel, a colour's name in Shader.Color.
const qv_port_desc s_a[] = {{"a", QV_NONE}};
// The order counts: a, b and c fill %1, %2 and %3 of a label, and the defaults follow it too.
const qv_port_desc s_abc[] = {{"a", QV_NONE}, {"b", QV_NONE}, {"c", QV_NONE}};
// Blocks that yield a value use this port; Shader.Pixel and Shader.Vertex, which change something
// instead, pass null for their outputs.
const qv_port_desc s_value[] = {{"valor", QV_NONE}};

// The parameters are called label_text and defaults_text because the preprocessor would also
// replace a parameter named label or defaults inside the designators .label and .defaults.
#define SHADER_BLOCK(type, in, out, label_text, defaults_text, text) \
    QV_BLOCK(type, in, out, eval_outside, text, .label = label_text, .defaults = defaults_text)

// Defaults are split at '|', one part per input: "||0.5" in Shader.Mix leaves the two colours
// empty and sets the proportion to 0.5, while "|0|0" in Shader.Vertex leaves only x empty.
const qv_block_def s_blocks[] = {
    SHADER_BLOCK(
        "Shader.Pixel", s_a, nullptr, "cor do pixel = %1", nullptr,
        "Muda a cor do pixel (uma cor, ou um número para cinza). Faz o shader ser de FRAGMENTO"),
    SHADER_BLOCK(
        "Shader.Vertex", s_abc, nullptr, "mude a posição do vértice para x %1 y %2 z %3", "|0|0",
        "A posição do vértice no espaço do objeto (a câmera e o mova/gire aplicam por cima). Faz o "
        "shader ser de VÉRTICE"),
    SHADER_BLOCK("Shader.PixelColor", nullptr, s_value, "cor do pixel", nullptr,
                 "A cor do pixel até aqui (começa com a cor do objeto já iluminada)"),
    SHADER_BLOCK("Shader.ObjectColor", nullptr, s_value, "cor do objeto", nullptr,
                 "A cor dada ao objeto (\"mude a cor de\"), sem luz"),
    SHADER_BLOCK("Shader.Light", nullptr, s_value, "luz", nullptr,
                 "Claridade do ponto (luz ambiente + sol), de 0 a 1"),
    SHADER_BLOCK("Shader.Time", nullptr, s_value, "tempo", nullptr,
                 "Segundos desde a \"nova cena 3D\""),
    SHADER_BLOCK("Shader.X", nullptr, s_value, "x do ponto", nullptr,
                 "Posição x do ponto no mundo"),
    SHADER_BLOCK("Shader.Y", nullptr, s_value, "y do ponto", nullptr,
                 "Posição y do ponto no mundo"),
    SHADER_BLOCK("Shader.Z", nullptr, s_value, "z do ponto", nullptr,
                 "Posição z do ponto no mundo"),
    SHADER_BLOCK("Shader.NX", nullptr, s_value, "x da normal", nullptr,
                 "Para onde a superfície aponta (x, de -1 a 1)"),
    SHADER_BLOCK("Shader.NY", nullptr, s_value, "y da normal", nullptr,
                 "Para onde a superfície aponta (y: 1 = para cima)"),
    SHADER_BLOCK("Shader.NZ", nullptr, s_value, "z da normal", nullptr,
                 "Para onde a superfície aponta (z)"),
    SHADER_BLOCK("Shader.VX", nullptr, s_value, "x do vértice", nullptr,
                 "Posição x do vértice antes de mover o objeto (espaço do objeto)"),
    SHADER_BLOCK("Shader.VY", nullptr, s_value, "y do vértice", nullptr,
                 "Posição y do vértice antes de mover o objeto"),
    SHADER_BLOCK("Shader.VZ", nullptr, s_value, "z do vértice", nullptr,
                 "Posição z do vértice antes de mover o objeto"),
    SHADER_BLOCK("Shader.U", nullptr, s_value, "u do uv", nullptr,
                 "Coordenada de textura u do ponto (0 a 1)"),
    SHADER_BLOCK("Shader.V", nullptr, s_value, "v do uv", nullptr,
                 "Coordenada de textura v do ponto (0 a 1)"),
    SHADER_BLOCK(
        "Shader.Texture", nullptr, s_value, "textura do pixel", nullptr,
        "A cor da textura de albedo do material neste ponto (branco se o objeto não tem textura)"),
    SHADER_BLOCK("Shader.Rgb", s_abc, s_value, "cor r %1 g %2 b %3", "1|0.5|0",
                 "Uma cor pelos canais, de 0 a 1"),
    SHADER_BLOCK("Shader.Color", s_a, s_value, "cor %1", "azul",
                 "Uma cor pelo nome (azul, dourado...) ou #rrggbb"),
    SHADER_BLOCK("Shader.Mix", s_abc, s_value, "misture %1 com %2 por %3", "||0.5",
                 "Mistura duas cores (ou números): 0 = a primeira, 1 = a segunda"),
    SHADER_BLOCK("Shader.Red", s_a, s_value, "vermelho de %1", nullptr,
                 "O canal vermelho de uma cor"),
    SHADER_BLOCK("Shader.Green", s_a, s_value, "verde de %1", nullptr, "O canal verde de uma cor"),
    SHADER_BLOCK("Shader.Blue", s_a, s_value, "azul de %1", nullptr, "O canal azul de uma cor"),
    SHADER_BLOCK("Shader.Gray", s_a, s_value, "brilho de %1", nullptr,
                 "Quão clara é a cor (0 = preto, 1 = branco)"),
};

// Two opaque shades of the same teal, the second darker, with channels from 0 to 1.
const qv_category s_category = {"Shader", {0.06f, 0.64f, 0.64f, 1.0f}, {0.04f, 0.48f, 0.48f, 1.0f}};

// The row count comes from the array itself, so a new block needs only its row in s_blocks. A
// failed registration is returned as the result of init.
bool shader_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_shader", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// Nothing to undo: init allocates nothing here and the tables are constants.
void shader_deinit(qv_rt*, qv_library*) {}

// C++ wants designators in the order the fields are declared, so keep this order when adding one.
const qv_lib_desc _qv_lib_desc_shader = {
    .name = "quovix-shader", .version = "1.0.0", .init = shader_init, .deinit = shader_deinit};

}  // namespace

// Kept outside the unnamed namespace, where a function would have internal linkage and could not
// be found from other binaries.
QV_LIBRARY_EXPORTS(qv_shader_get_library, _qv_lib_desc_shader)
