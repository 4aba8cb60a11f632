// The tensor library's registration: the published operation table, the worker pool and
// the hidden value type "Tensor._Valor" through which tensors travel between blocks.
#include "tensor_internal.h"
#include "blocks.h"

namespace qvt {

namespace {

// The function behind the table's reshape slot. It has exactly the parameters listed here, so a
// change to them changes what other libraries call through that slot.
qv_tensor* api_reshape(qv_tensor* t, uint32_t ndim, const int32_t* shape) {
    // The result is passed on untouched, so whatever qt_reshape returns on failure is also what
    // the caller of the slot sees.
    return qt_reshape(t, ndim, shape);
}

}  // namespace

// Slot order is the interface: other libraries reach these by position, version 1.
const qv_tensor_api qv_tensor_api_table = {.version = QV_TENSOR_API_VERSION,
                                           .alloc = qt_alloc,
                                           .alloc_like = qt_alloc_like,
                                           .retain = qt_retain,
                                           .release = qt_release,
                                           .grad = qt_grad,
                                           .scalar = qt_scalar,
                                           .arg = qt_arg,
                                           .put = api_put,
                                           .producer_free = qt_producer_free,
                                           .of_value = of_value,
                                           .last_error = qt_last_error,
                                           .set_error = qt_set_error,
                                           .link = qt_link,
                                           .grad_enabled = qt_grad_enabled,
                                           .set_grad_enabled = qt_set_grad_enabled,
                                           .param = qt_param,
                                           .params_release = qt_params_release,
                                           .param_count = qt_param_count,
                                           .param_at = qt_param_at,
                                           .param_group = qt_param_group,
                                           .add = qt_add,
                                           .sub = qt_sub,
                                           .mul = qt_mul,
                                           .div = qt_div,
                                           .scale = qt_scale,
                                           .matmul = qt_matmul,
                                           .reshape = api_reshape,
                                           .transpose = qt_transpose,
                                           .slice = qt_slice,
                                           .concat = qt_concat,
                                           .sum = qt_sum,
                                           .mean = qt_mean,
                                           .gemm = qt_gemm,
                                           .parallel_for = qt_parallel_for,
                                           .randn = qt_randn,
                                           .randu = qt_randu,
                                           .shape_text = qt_shape_text};

}  // namespace qvt

namespace {

// Handed to the registration once, together with the whole block table, so all the blocks below
// share this one category.
const qv_category k_category = {
    "Tensores", {0.35f, 0.42f, 0.95f, 1.0f}, {0.24f, 0.30f, 0.78f, 1.0f}};

// The letters after s_in_ spell the port types in order: a for QV_NONE, i for integer, r for real,
// t for text. A tensor input is left as QV_NONE because tensors are recognised by their value type
// when the block runs; Tensor.From also relies on this to take text, a list, an image or a number.
// The lists are shared by many blocks, so changing one changes every block that names it.
const qv_port_desc s_in_a[] = {{"a", QV_NONE}};
// Two open inputs serve the elementwise operations and the matrix product, and also Tensor.Gather,
// where the second one is the tensor of 1-based row positions.
const qv_port_desc s_in_aa[] = {{"a", QV_NONE}, {"b", QV_NONE}};
// Used by Tensor.Concat: the two tensors, then the axis to join them along, which counts from 1.
const qv_port_desc s_in_aai[] = {{"a", QV_NONE}, {"b", QV_NONE}, {"c", QV_INTEGER}};
// The integer is an axis for the blocks that reduce, flip or measure one, and an element position
// for Tensor.Item. Both are 1-based for the user, so their default is 1 and not 0.
const qv_port_desc s_in_ai[] = {{"a", QV_NONE}, {"b", QV_INTEGER}};
// The two integers are a pair of axes for Tensor.Transpose but the first and last row for
// Tensor.Rows; both readings count from 1.
const qv_port_desc s_in_aii[] = {{"a", QV_NONE}, {"b", QV_INTEGER}, {"c", QV_INTEGER}};
// Axis, first and last position for Tensor.Slice. Both ends are included, so its defaults 1, 1, 2
// take two positions of the first axis.
const qv_port_desc s_in_aiii[] = {
    {"a", QV_NONE}, {"b", QV_INTEGER}, {"c", QV_INTEGER}, {"d", QV_INTEGER}};
// The real is the exponent of Tensor.Pow and the value searched for by Tensor.Where.
const qv_port_desc s_in_ar[] = {{"a", QV_NONE}, {"b", QV_REAL}};
// For Tensor.ToImage: the tensor, the numbers that map to 0 and to 255, and the grid's column
// count, where 0 leaves the choice to the block. With the defaults 0 and 1, a tensor already in
// 0..1 fills the whole range.
const qv_port_desc s_in_arri[] = {
    {"a", QV_NONE}, {"b", QV_REAL}, {"c", QV_REAL}, {"d", QV_INTEGER}};
// The text is a file name for Tensor.Save and a shape for Tensor.Reshape, where one axis may be
// given as -1.
const qv_port_desc s_in_at[] = {{"a", QV_NONE}, {"b", QV_TEXT}};
// A seed for Tensor.Seed, or the count n for Tensor.Perm, which shuffles the numbers 1 to n.
const qv_port_desc s_in_i[] = {{"a", QV_INTEGER}};
// First and last number of Tensor.Range. They are reals although the step is fixed at 1.
const qv_port_desc s_in_rr[] = {{"a", QV_REAL}, {"b", QV_REAL}};
// Lower bound, upper bound and shape for Tensor.Rand, in the order its label and defaults use.
const qv_port_desc s_in_rrt[] = {{"a", QV_REAL}, {"b", QV_REAL}, {"c", QV_TEXT}};
// The fill value comes before the shape, so the defaults of Tensor.Full read 1|2,3.
const qv_port_desc s_in_rt[] = {{"a", QV_REAL}, {"b", QV_TEXT}};
// One text with several meanings, depending on the block: a shape for Tensor.Zeros and
// Tensor.Randn, a file for loading a tensor and for saving or loading parameters, and a group name
// for Tensor.Group and Tensor.ZeroGrad.
const qv_port_desc s_in_t[] = {{"a", QV_TEXT}};
// File, start and shape for Tensor.Bytes. The start defaults to 0, unlike the axes and element
// positions of the other blocks, which count from 1.
const qv_port_desc s_in_tit[] = {{"a", QV_TEXT}, {"b", QV_INTEGER}, {"c", QV_TEXT}};
// Each block with this output also carries QT_PRODUCER, which gives it the producer record and the
// deinit that goes with it. Keep the two together when adding a block: with the port alone it
// would have neither.
const qv_port_desc s_tensor[] = {{"tensor", QV_BLOCK}};
const qv_port_desc s_valor[] = {{"valor", QV_NONE}};
// Used by Tensor.Shape, whose text has the comma-separated form that the shape inputs take as
// defaults, such as 2,3.
const qv_port_desc s_texto[] = {{"texto", QV_TEXT}};
// JSON lets Tensor.ToList return lists inside lists, one level for each further axis.
const qv_port_desc s_lista[] = {{"lista", QV_JSON}};
const qv_port_desc s_imagem[] = {{"imagem", QV_IMAGE}};

// Tensor-output types keep their value block in an 8-byte producer record.
#define QT_PRODUCER .data_size = sizeof(qv_tensor_producer), .deinit = qvt::producer_deinit

// An entry gives type name, inputs, outputs, function and that function's name as text; the last
// two must be renamed together. In a label, %n means the nth port, whatever its place in the
// sentence: Tensor.Rows puts %2 and %3 before %1. Defaults hold one field per port, split by bars,
// and a tensor port's field stays empty: |1|1|2 sets only b, c and d, while the comma in 1|2,3
// belongs to the shape. The first entry has no ports or function; it only describes how a tensor
// handle is stored, shown and released.
const qv_block_def s_blocks[] = {
    QV_BLOCK("Tensor._Valor", nullptr, nullptr, nullptr, nullptr, .flags = QV_TYPE_HIDDEN,
             .value_text = qvt::handle_text, .data_size = sizeof(qvt::qt_handle),
             .deinit = qvt::handle_deinit),
    QV_BLOCK_AS("Tensor.Zeros", s_in_t, s_tensor, qvt::eval_zeros, "eval_zeros",
                "Tensor cheio de zeros", .label = "tensor de zeros com forma %1", .defaults = "2,3",
                QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Full", s_in_rt, s_tensor, qvt::eval_full, "eval_full",
                "Tensor com o mesmo número em tudo", .label = "tensor cheio de %1 com forma %2",
                .defaults = "1|2,3", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Randn", s_in_t, s_tensor, qvt::eval_randn, "eval_randn",
                "Números da normal (média 0, desvio 1)",
                .label = "tensor aleatório normal com forma %1", .defaults = "2,3", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Rand", s_in_rrt, s_tensor, qvt::eval_rand, "eval_rand",
                "Números uniformes no intervalo",
                .label = "tensor aleatório entre %1 e %2 com forma %3", .defaults = "0|1|2,3",
                QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Range", s_in_rr, s_tensor, qvt::eval_range, "eval_range",
                "Números de a até b, de 1 em 1", .label = "tensor de %1 até %2", .defaults = "1|10",
                QT_PRODUCER),
    QV_BLOCK_AS("Tensor.From", s_in_a, s_tensor, qvt::eval_from, "eval_from",
                "Tensor de \"1, 2; 3, 4\" (linhas separadas por ;), de uma lista, de uma imagem "
                "([3,A,L], 0..1) ou de um número",
                .label = "tensor de %1", .defaults = "1, 2; 3, 4", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Bytes", s_in_tit, s_tensor, qvt::eval_from_bytes, "eval_from_bytes",
                "Lê bytes de um arquivo (0..255 cada)",
                .label = "tensor dos bytes de %1 a partir de %2 com forma %3",
                .defaults = "dados.bin|0|10", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Load", s_in_t, s_tensor, qvt::eval_load, "eval_load",
                "Lê um tensor gravado (.qvt)", .label = "tensor do arquivo %1",
                .defaults = "tensor.qvt", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Save", s_in_at, nullptr, qvt::eval_save, "eval_save",
                "Grava o tensor (.qvt)", .label = "salve o tensor %1 em %2",
                .defaults = "|tensor.qvt"),
    QV_BLOCK_AS("Tensor.Seed", s_in_i, nullptr, qvt::eval_seed, "eval_seed",
                "Fixa os números aleatórios (repetível)", .label = "semente aleatória %1",
                .defaults = "1"),
    QV_BLOCK_AS("Tensor.Perm", s_in_i, s_tensor, qvt::eval_perm, "eval_perm",
                "Os números de 1 a n embaralhados", .label = "permutação de 1 até %1",
                .defaults = "10", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Shape", s_in_a, s_texto, qvt::eval_shape, "eval_shape",
                "Forma do tensor em texto (\"3,32,32\")", .label = "forma de %1"),
    QV_BLOCK_AS("Tensor.Dim", s_in_ai, s_valor, qvt::eval_dim, "eval_dim",
                "Tamanho de um eixo (1 = o primeiro)", .label = "tamanho do eixo %2 de %1",
                .defaults = "|1"),
    QV_BLOCK_AS("Tensor.Numel", s_in_a, s_valor, qvt::eval_numel, "eval_numel",
                "Quantos números o tensor tem", .label = "número de elementos de %1"),
    QV_BLOCK_AS("Tensor.Item", s_in_ai, s_valor, qvt::eval_item, "eval_item",
                "Um número do tensor (posição 1..n, linha a linha)", .label = "elemento %2 de %1",
                .defaults = "|1"),
    QV_BLOCK_AS("Tensor.ToList", s_in_a, s_lista, qvt::eval_to_list, "eval_to_list",
                "O tensor como lista (de listas)", .label = "lista do tensor %1"),
    QV_BLOCK_AS("Tensor.ToImage", s_in_arri, s_imagem, qvt::eval_to_image, "eval_to_image",
                "Imagem de [A,L], [C,A,L] ou de um lote (grade com N colunas; 0 = automático); "
                "lo..hi vira 0..255",
                .label = "imagem do tensor %1 de %2 a %3 em %4 colunas", .defaults = "|0|1|0"),
    QV_BLOCK_AS("Tensor.Add", s_in_aa, s_tensor, qvt::eval_add, "eval_add",
                "Soma elemento a elemento (com broadcasting)", .label = "%1 mais %2", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Sub", s_in_aa, s_tensor, qvt::eval_sub, "eval_sub",
                "Subtração elemento a elemento", .label = "%1 menos %2", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Mul", s_in_aa, s_tensor, qvt::eval_mul, "eval_mul",
                "Produto elemento a elemento", .label = "%1 vezes %2", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Div", s_in_aa, s_tensor, qvt::eval_div, "eval_div",
                "Divisão elemento a elemento", .label = "%1 dividido por %2", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.MatMul", s_in_aa, s_tensor, qvt::eval_matmul, "eval_matmul",
                "Produto de matrizes [..,m,k] e [..,k,n]", .label = "produto de matrizes %1 e %2",
                QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Pow", s_in_ar, s_tensor, qvt::eval_powk, "eval_powk",
                "Cada elemento elevado a p", .label = "%1 elevado a %2 elemento a elemento",
                .defaults = "|2", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Exp", s_in_a, s_tensor, qvt::eval_exp, "eval_exp",
                "e elevado a cada elemento", .label = "exp do tensor %1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Log", s_in_a, s_tensor, qvt::eval_log, "eval_log",
                "Logaritmo natural de cada elemento", .label = "log do tensor %1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Sqrt", s_in_a, s_tensor, qvt::eval_sqrt, "eval_sqrt",
                "Raiz quadrada de cada elemento", .label = "raiz do tensor %1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Abs", s_in_a, s_tensor, qvt::eval_abs, "eval_abs",
                "Valor absoluto de cada elemento", .label = "módulo do tensor %1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Reshape", s_in_at, s_tensor, qvt::eval_reshape, "eval_reshape",
                "Mesmos números em outra forma (um eixo pode ser -1)", .label = "%1 com forma %2",
                .defaults = "|-1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Transpose", s_in_aii, s_tensor, qvt::eval_transpose, "eval_transpose",
                "Troca dois eixos", .label = "%1 trocando os eixos %2 e %3", .defaults = "|1|2",
                QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Flatten", s_in_a, s_tensor, qvt::eval_flatten, "eval_flatten",
                "[lote, ...] vira [lote, resto]", .label = "achate %1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Slice", s_in_aiii, s_tensor, qvt::eval_slice, "eval_slice",
                "Pedaço de um eixo (posições 1..n, inclusive)",
                .label = "fatia de %1 no eixo %2 de %3 até %4", .defaults = "|1|1|2", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Rows", s_in_aii, s_tensor, qvt::eval_rows, "eval_rows",
                "Pedaço do primeiro eixo (inclusive)", .label = "linhas %2 até %3 de %1",
                .defaults = "|1|10", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Gather", s_in_aa, s_tensor, qvt::eval_gather, "eval_gather",
                "As linhas cujas posições (1..n) estão no tensor de índices",
                .label = "linhas %2 de %1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Concat", s_in_aai, s_tensor, qvt::eval_concat, "eval_concat",
                "Junta dois tensores ao longo de um eixo", .label = "concatene %1 e %2 no eixo %3",
                .defaults = "||1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Flip", s_in_ai, s_tensor, qvt::eval_flip, "eval_flip",
                "Inverte a ordem ao longo de um eixo", .label = "espelhe %1 no eixo %2",
                .defaults = "|1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Where", s_in_ar, s_tensor, qvt::eval_where, "eval_where",
                "Posições (1..n) dos elementos iguais ao número",
                .label = "posições onde %1 vale %2", .defaults = "|0", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Sum", s_in_a, s_tensor, qvt::eval_sum, "eval_sum",
                "Soma de todos os elementos", .label = "soma de %1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Mean", s_in_a, s_tensor, qvt::eval_mean, "eval_mean",
                "Média de todos os elementos", .label = "média de %1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.SumAxis", s_in_ai, s_tensor, qvt::eval_sum_axis, "eval_sum_axis",
                "Soma ao longo de um eixo", .label = "soma de %1 no eixo %2", .defaults = "|1",
                QT_PRODUCER),
    QV_BLOCK_AS("Tensor.MeanAxis", s_in_ai, s_tensor, qvt::eval_mean_axis, "eval_mean_axis",
                "Média ao longo de um eixo", .label = "média de %1 no eixo %2", .defaults = "|1",
                QT_PRODUCER),
    QV_BLOCK_AS("Tensor.MaxAxis", s_in_ai, s_tensor, qvt::eval_max_axis, "eval_max_axis",
                "Maior valor ao longo de um eixo", .label = "máximo de %1 no eixo %2",
                .defaults = "|1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.ArgMax", s_in_ai, s_tensor, qvt::eval_argmax, "eval_argmax",
                "Posição (1..n) do maior valor ao longo de um eixo",
                .label = "posição do máximo de %1 no eixo %2", .defaults = "|1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Backward", s_in_a, nullptr, qvt::eval_backward, "eval_backward",
                "Backward: deriva o tensor (a perda) em relação aos parâmetros",
                .label = "calcule os gradientes de %1"),
    QV_BLOCK_AS("Tensor.Grad", s_in_a, s_tensor, qvt::eval_grad, "eval_grad",
                "O gradiente acumulado do tensor", .label = "gradiente de %1", QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Detach", s_in_a, s_tensor, qvt::eval_detach, "eval_detach",
                "Cópia que não leva gradiente para trás", .label = "%1 solto do grafo",
                QT_PRODUCER),
    QV_BLOCK_AS("Tensor.Group", s_in_t, nullptr, qvt::eval_group, "eval_group",
                "Parâmetros criados daqui em diante entram neste grupo",
                .label = "use o grupo de parâmetros %1", .defaults = "modelo"),
    QV_BLOCK_AS("Tensor.ZeroGrad", s_in_t, nullptr, qvt::eval_zero_grad, "eval_zero_grad",
                "Zera os gradientes (grupo vazio = todos)",
                .label = "zere os gradientes do grupo %1"),
    QV_BLOCK_AS("Tensor.Params", nullptr, s_valor, qvt::eval_param_count, "eval_param_count",
                "Quantos números treináveis existem", .label = "número de parâmetros"),
    QV_BLOCK_AS("Tensor.ParamsSave", s_in_t, nullptr, qvt::eval_params_save, "eval_params_save",
                "Grava todos os parâmetros, na ordem em que nasceram",
                .label = "salve os parâmetros em %1", .defaults = "modelo.qvt"),
    QV_BLOCK_AS("Tensor.ParamsLoad", s_in_t, nullptr, qvt::eval_params_load, "eval_params_load",
                "Lê os parâmetros (vale também para camadas que ainda vão nascer)",
                .label = "carregue os parâmetros de %1", .defaults = "modelo.qvt"),
};

// Brings the library up in dependency order: operation table, workers, block types, and last the
// pointer to the hidden value type. It returns false when the blocks can't be registered or that
// type is not found.
bool tensor_init(qv_rt* rt, qv_library* lib) {
    // The table is a constant with static storage, so nothing is allocated here and the pointer
    // stays good for as long as the library is loaded.
    lib->api = &qvt::qv_tensor_api_table;
    // The workers start before the first block is registered, so no block of this library can be
    // evaluated ahead of them.
    qvt::qt_pool_start();
    // This has to come before the lookup below, because it is what makes Tensor._Valor known to
    // the library. The count is taken from the array itself, so a new entry in the table needs no
    // other change here.
    if (!qv_register_blocks(rt, lib, &k_category, "src/blocks", s_blocks, QV_COUNT_OF(s_blocks)))
        return false;
    // Tensor values are recognised by this type's pointer, never by its name.
    qvt::s_value_type = qv_block_as_type(qv_library_find(lib, "Tensor._Valor"));
    // Without this pointer no value could be told to be a tensor and every block taking one would
    // be useless, so a missing type fails the whole start.
    return qvt::s_value_type != nullptr;
}

// Takes down what tensor_init set up, with the pool last because it was started ahead of the
// blocks. The runtime argument is not needed.
void tensor_deinit(qv_rt*, qv_library* lib) {
    // The table is withdrawn first, so code that looks at lib->api during the rest of the shutdown
    // finds null instead of operations whose state is going away. A null lib skips only this step;
    // the parameters and the pool are still dealt with.
    if (lib) lib->api = nullptr;
    // The parameter registry is shared by the whole library rather than owned by a block, so it is
    // reset here explicitly, while the pool is still running.
    qvt::qt_params_reset();
    // The counterpart of qt_pool_start in tensor_init.
    qvt::qt_pool_stop();
}

// tensor_init and tensor_deinit are local to this source, so these two pointers are the way to
// reach them from outside. The version here is the library's own and is separate from
// QV_TENSOR_API_VERSION, which describes the slots of the operation table.
const qv_lib_desc k_desc = {
    .name = "quovix-tensor", .version = "1.0.0", .init = tensor_init, .deinit = tensor_deinit};

}  // namespace

// The library's error text, for blocks that report its failures.
QV_EXTERN_C QV_EXPORT const char* qv_tensor_last_error(void) { return qvt::qt_last_error(); }

// Stands outside the namespaces, where k_desc is still visible because an unnamed namespace's
// members can be used throughout the same source. It ties the descriptor, and through it the init
// and deinit functions, to the name qv_tensor_get_library.
QV_LIBRARY_EXPORTS(qv_tensor_get_library, k_desc)
