// Every row of the tensor block table as the palette and the documentation see it: type,
// label, default input texts, input ports and kinds, output port, evaluation function and
// description, in table order.
#include "block_table_util.h"
#include "tensor_test_util.h"

#include <cstring>

namespace {

using block_table::block_row;
using block_table::expect_row;
using block_table::visible_types;

// Pins the registered tensor block types to a table of expected rows. The test walks the table
// once, compares each row with the type of that name in the runtime's library and with its
// metadata, and collects the names on the way; the collected list must then equal the library's
// visible types. Row order is therefore part of the check, and a visible type that is added,
// removed, renamed or moved needs the same change here. Default texts are split by '|' in port
// order, so "|1|2" leaves the first input empty and gives the next two 1 and 2.
const block_row k_rows[] = {
    {"Tensor.Zeros", "tensor de zeros com forma %1", "2,3", "t", "tensor", "eval_zeros",
     "Tensor cheio de zeros"},
    {"Tensor.Full", "tensor cheio de %1 com forma %2", "1|2,3", "rt", "tensor", "eval_full",
     "Tensor com o mesmo número em tudo"},
    {"Tensor.Randn", "tensor aleatório normal com forma %1", "2,3", "t", "tensor", "eval_randn",
     "Números da normal (média 0, desvio 1)"},
    {"Tensor.Rand", "tensor aleatório entre %1 e %2 com forma %3", "0|1|2,3", "rrt", "tensor",
     "eval_rand", "Números uniformes no intervalo"},
    {"Tensor.Range", "tensor de %1 até %2", "1|10", "rr", "tensor", "eval_range",
     "Números de a até b, de 1 em 1"},
    {"Tensor.From", "tensor de %1", "1, 2; 3, 4", "a", "tensor", "eval_from",
     "Tensor de \"1, 2; 3, 4\" (linhas separadas por ;), de uma lista, de uma imagem ([3,A,L], "
     "0..1) ou de um número"},
    {"Tensor.Bytes", "tensor dos bytes de %1 a partir de %2 com forma %3", "dados.bin|0|10", "tit",
     "tensor", "eval_from_bytes", "Lê bytes de um arquivo (0..255 cada)"},
    {"Tensor.Load", "tensor do arquivo %1", "tensor.qvt", "t", "tensor", "eval_load",
     "Lê um tensor gravado (.qvt)"},
    {"Tensor.Save", "salve o tensor %1 em %2", "|tensor.qvt", "at", "", "eval_save",
     "Grava o tensor (.qvt)"},
    {"Tensor.Seed", "semente aleatória %1", "1", "i", "", "eval_seed",
     "Fixa os números aleatórios (repetível)"},
    {"Tensor.Perm", "permutação de 1 até %1", "10", "i", "tensor", "eval_perm",
     "Os números de 1 a n embaralhados"},
    {"Tensor.Shape", "forma de %1", "", "a", "texto", "eval_shape",
     "Forma do tensor em texto (\"3,32,32\")"},
    {"Tensor.Dim", "tamanho do eixo %2 de %1", "|1", "ai", "valor", "eval_dim",
     "Tamanho de um eixo (1 = o primeiro)"},
    {"Tensor.Numel", "número de elementos de %1", "", "a", "valor", "eval_numel",
     "Quantos números o tensor tem"},
    {"Tensor.Item", "elemento %2 de %1", "|1", "ai", "valor", "eval_item",
     "Um número do tensor (posição 1..n, linha a linha)"},
    {"Tensor.ToList", "lista do tensor %1", "", "a", "lista", "eval_to_list",
     "O tensor como lista (de listas)"},
    {"Tensor.ToImage", "imagem do tensor %1 de %2 a %3 em %4 colunas", "|0|1|0", "arri", "imagem",
     "eval_to_image",
     "Imagem de [A,L], [C,A,L] ou de um lote (grade com N colunas; 0 = automático); lo..hi vira "
     "0..255"},
    {"Tensor.Add", "%1 mais %2", "", "aa", "tensor", "eval_add",
     "Soma elemento a elemento (com broadcasting)"},
    {"Tensor.Sub", "%1 menos %2", "", "aa", "tensor", "eval_sub", "Subtração elemento a elemento"},
    {"Tensor.Mul", "%1 vezes %2", "", "aa", "tensor", "eval_mul", "Produto elemento a elemento"},
    {"Tensor.Div", "%1 dividido por %2", "", "aa", "tensor", "eval_div",
     "Divisão elemento a elemento"},
    {"Tensor.MatMul", "produto de matrizes %1 e %2", "", "aa", "tensor", "eval_matmul",
     "Produto de matrizes [..,m,k] e [..,k,n]"},
    {"Tensor.Pow", "%1 elevado a %2 elemento a elemento", "|2", "ar", "tensor", "eval_powk",
     "Cada elemento elevado a p"},
    {"Tensor.Exp", "exp do tensor %1", "", "a", "tensor", "eval_exp", "e elevado a cada elemento"},
    {"Tensor.Log", "log do tensor %1", "", "a", "tensor", "eval_log",
     "Logaritmo natural de cada elemento"},
    {"Tensor.Sqrt", "raiz do tensor %1", "", "a", "tensor", "eval_sqrt",
     "Raiz quadrada de cada elemento"},
    {"Tensor.Abs", "módulo do tensor %1", "", "a", "tensor", "eval_abs",
     "Valor absoluto de cada elemento"},
    {"Tensor.Reshape", "%1 com forma %2", "|-1", "at", "tensor", "eval_reshape",
     "Mesmos números em outra forma (um eixo pode ser -1)"},
    {"Tensor.Transpose", "%1 trocando os eixos %2 e %3", "|1|2", "aii", "tensor", "eval_transpose",
     "Troca dois eixos"},
    {"Tensor.Flatten", "achate %1", "", "a", "tensor", "eval_flatten",
     "[lote, ...] vira [lote, resto]"},
    {"Tensor.Slice", "fatia de %1 no eixo %2 de %3 até %4", "|1|1|2", "aiii", "tensor",
     "eval_slice", "Pedaço de um eixo (posições 1..n, inclusive)"},
    {"Tensor.Rows", "linhas %2 até %3 de %1", "|1|10", "aii", "tensor", "eval_rows",
     "Pedaço do primeiro eixo (inclusive)"},
    {"Tensor.Gather", "linhas %2 de %1", "", "aa", "tensor", "eval_gather",
     "As linhas cujas posições (1..n) estão no tensor de índices"},
    {"Tensor.Concat", "concatene %1 e %2 no eixo %3", "||1", "aai", "tensor", "eval_concat",
     "Junta dois tensores ao longo de um eixo"},
    {"Tensor.Flip", "espelhe %1 no eixo %2", "|1", "ai", "tensor", "eval_flip",
     "Inverte a ordem ao longo de um eixo"},
    {"Tensor.Where", "posições onde %1 vale %2", "|0", "ar", "tensor", "eval_where",
     "Posições (1..n) dos elementos iguais ao número"},
    {"Tensor.Sum", "soma de %1", "", "a", "tensor", "eval_sum", "Soma de todos os elementos"},
    {"Tensor.Mean", "média de %1", "", "a", "tensor", "eval_mean", "Média de todos os elementos"},
    {"Tensor.SumAxis", "soma de %1 no eixo %2", "|1", "ai", "tensor", "eval_sum_axis",
     "Soma ao longo de um eixo"},
    {"Tensor.MeanAxis", "média de %1 no eixo %2", "|1", "ai", "tensor", "eval_mean_axis",
     "Média ao longo de um eixo"},
    {"Tensor.MaxAxis", "máximo de %1 no eixo %2", "|1", "ai", "tensor", "eval_max_axis",
     "Maior valor ao longo de um eixo"},
    {"Tensor.ArgMax", "posição do máximo de %1 no eixo %2", "|1", "ai", "tensor", "eval_argmax",
     "Posição (1..n) do maior valor ao longo de um eixo"},
    {"Tensor.Backward", "calcule os gradientes de %1", "", "a", "", "eval_backward",
     "Backward: deriva o tensor (a perda) em relação aos parâmetros"},
    {"Tensor.Grad", "gradiente de %1", "", "a", "tensor", "eval_grad",
     "O gradiente acumulado do tensor"},
    {"Tensor.Detach", "%1 solto do grafo", "", "a", "tensor", "eval_detach",
     "Cópia que não leva gradiente para trás"},
    {"Tensor.Group", "use o grupo de parâmetros %1", "modelo", "t", "", "eval_group",
     "Parâmetros criados daqui em diante entram neste grupo"},
    {"Tensor.ZeroGrad", "zere os gradientes do grupo %1", "", "t", "", "eval_zero_grad",
     "Zera os gradientes (grupo vazio = todos)"},
    {"Tensor.Params", "número de parâmetros", "", "", "valor", "eval_param_count",
     "Quantos números treináveis existem"},
    {"Tensor.ParamsSave", "salve os parâmetros em %1", "modelo.qvt", "t", "", "eval_params_save",
     "Grava todos os parâmetros, na ordem em que nasceram"},
    {"Tensor.ParamsLoad", "carregue os parâmetros de %1", "modelo.qvt", "t", "", "eval_params_load",
     "Lê os parâmetros (vale também para camadas que ainda vão nascer)"},
};

// Two checks complement each other. The one per row finds a type that is missing or differs from
// its row, but cannot notice a registered type that has no row at all; the list comparison at the
// end does. The fatal assertions in expect_row leave only that function, so a missing type fails
// under its own name and the loop still goes on to the remaining rows.
TEST(TensorBlockTable, EveryRowAsRegistered) {
    tt::runtime r;
    std::vector<std::string> order;
    // The number of letters in a row's inputs fixes the port count, and each letter fixes the kind
    // of the port at its place. For Tensor.ToImage, "arri" demands four ports named a, b, c and d
    // with the kinds QV_NONE, QV_REAL, QV_REAL and QV_INTEGER.
    for (const block_row& row : k_rows) {
        order.push_back(row.type);
        // The size handed over is the block data that a type with a "tensor" output must reserve;
        // a row with another output, or with none, must reserve 0. Tensor.Zeros is thus held to
        // sizeof(qv_tensor_producer), while Tensor.Dim, whose output is "valor", is held to 0.
        // Passing 0 here would switch this check off.
        expect_row(r.lib, row, sizeof(qv_tensor_producer));
    }
    // The vectors must agree in length, names and positions, so two swapped rows fail even when
    // each of them passed on its own. Types whose flags have the lowest bit set are left out by
    // visible_types, which means that a hidden type needs no row. It also means that hiding a
    // listed type fails here, although its lookup by name in the loop may still succeed.
    EXPECT_EQ(visible_types(r.lib), order);
}

}  // namespace
