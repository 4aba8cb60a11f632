// Every row of the AI block table as the palette and the documentation see it: type,
// label, default input texts, input ports, kinds and the boolean flag, output port,
// evaluation function and description, in table order.
#include "../tensor/block_table_util.h"
#include "ai_test_util.h"

#include <cstring>

namespace {

using block_table::block_row;
using block_table::expect_row;
using block_table::visible_types;

// The expected registration of the AI library, one row per block type, which the test below walks
// in order. The default texts are split by "|" and line up with the kind letters: AI.Conv has
// "|16|3|1|1" against "aiiii", so input 1 starts empty and inputs 2 to 5 start as 16, 3, 1 and 1.
// Empty defaults may be left off, as in AI.CrossEntropy, whose two inputs share an empty text. An
// empty output name marks a block run only for its effect, such as AI.Adam. The row order is
// itself checked, so a new type goes at its registered position.
const block_row k_rows[] = {
    {"AI.Linear", "camada linear de %1 com %2 saídas", "|10", "ai", "tensor", "eval_linear",
     "x W + b (W [entradas, saídas]); os pesos nascem na primeira vez"},
    {"AI.Conv", "convolução de %1 com %2 filtros de tamanho %3 passo %4 margem %5", "|16|3|1|1",
     "aiiii", "tensor", "eval_conv", "Convolução 2D de [lote, canais, A, L]"},
    {"AI.ConvT", "convolução transposta de %1 com %2 filtros de tamanho %3 passo %4 margem %5",
     "|16|4|2|1", "aiiii", "tensor", "eval_conv_t",
     "Convolução transposta (aumenta a imagem): A' = (A-1) passo - 2 margem + filtro"},
    {"AI.MaxPool", "max pool de %1 com janela %2", "|2", "ai", "tensor", "eval_pool",
     "Maior valor de cada janela (passo = janela)"},
    {"AI.BatchNorm", "batch norm de %1", "", "a", "tensor", "eval_batchnorm",
     "Normaliza cada canal pelo lote (médias móveis no modo de avaliação)"},
    {"AI.LayerNorm", "layer norm de %1", "", "a", "tensor", "eval_layernorm",
     "Normaliza o último eixo (ganho e deslocamento treináveis)"},
    {"AI.RMSNorm", "RMSNorm de %1", "", "a", "tensor", "eval_rmsnorm",
     "Divide o último eixo pela raiz da média dos quadrados (ganho treinável)"},
    {"AI.Embedding", "embedding de %1 com %2 símbolos e %3 dimensões", "|256|64", "aii", "tensor",
     "eval_embedding", "Cada símbolo (1..V) vira um vetor treinável"},
    {"AI.Dropout", "dropout de %1 com chance %2", "|0.1", "ar", "tensor", "eval_dropout",
     "Zera números ao acaso no modo de treino"},
    {"AI.LSTM", "LSTM de %1 com %2 unidades", "|32", "ai", "tensor", "eval_lstm",
     "Rede recorrente: [lote, tempo, F] vira [lote, tempo, unidades]"},
    {"AI.Attention", "atenção de %1 com %2 cabeças causal %3", "|4|", "aiB", "tensor",
     "eval_attention",
     "Autoatenção multi-cabeça de [lote, tempo, dimensão]; causal = cada posição só vê as "
     "anteriores"},
    {"AI.SwiGLU", "SwiGLU de %1 com %2 ocultas", "|64", "ai", "tensor", "eval_swiglu",
     "Camada de alimentação do transformer: (SiLU(x W1) * x W2) W3"},
    {"AI.ReLU", "relu de %1", "", "a", "tensor", "eval_relu", "max(x, 0)"},
    {"AI.Leaky", "leaky relu de %1 com inclinação %2", "|0.2", "ar", "tensor", "eval_leaky",
     "x se positivo, senão inclinação vezes x"},
    {"AI.Tanh", "tanh de %1", "", "a", "tensor", "eval_tanh", "Tangente hiperbólica (-1 a 1)"},
    {"AI.Sigmoid", "sigmoide de %1", "", "a", "tensor", "eval_sigmoid", "1 / (1 + e^-x) (0 a 1)"},
    {"AI.GELU", "GELU de %1", "", "a", "tensor", "eval_gelu",
     "Ativação dos transformers (aproximação por tanh)"},
    {"AI.SiLU", "SiLU de %1", "", "a", "tensor", "eval_silu", "x vezes sigmoide de x"},
    {"AI.Softmax", "softmax de %1", "", "a", "tensor", "eval_softmax",
     "Probabilidades no último eixo"},
    {"AI.CrossEntropy", "entropia cruzada de %1 com as classes %2", "", "aa", "tensor", "eval_ce",
     "Perda de classificação: logits [.., C] e classes 1..C"},
    {"AI.BCE", "BCE de %1 com alvo %2", "|1", "aa", "tensor", "eval_bce",
     "Entropia cruzada binária com logits (alvo 0 ou 1)"},
    {"AI.MSE", "erro quadrático entre %1 e %2", "", "aa", "tensor", "eval_mse",
     "Média de (a - b)^2"},
    {"AI.Accuracy", "acertos de %1 com as classes %2", "", "aa", "valor", "eval_accuracy",
     "Fração (0 a 1) das linhas cujo maior logit é a classe certa"},
    {"AI.TrainMode", "modo de treino", "", "", "", "eval_train_mode",
     "Dropout ligado, batch norm pelo lote, gradiente ligado"},
    {"AI.EvalMode", "modo de avaliação", "", "", "", "eval_eval_mode",
     "Dropout desligado, batch norm pelas médias, sem gradiente"},
    {"AI.Adam", "passo do Adam no grupo %1 com taxa %2 beta1 %3 beta2 %4", "modelo|0.001|0.9|0.999",
     "trrr", "", "eval_adam", "Atualiza os parâmetros do grupo (vazio = todos) pelo gradiente"},
    {"AI.SGD", "passo do SGD no grupo %1 com taxa %2 e momento %3", "modelo|0.01|0.9", "trr", "",
     "eval_sgd", "Descida do gradiente (com momento)"},
    {"AI.RandFlip", "espelhe aleatoriamente %1", "", "a", "tensor", "eval_rand_flip",
     "Espelha cada imagem do lote com 50% de chance (aumento de dados)"},
    {"AI.OneHot", "um-quente de %1 com %2 classes", "|10", "ai", "tensor", "eval_onehot",
     "Classes 1..C viram linhas [0 .. 1 .. 0]"},
    {"AI.Sample", "amostre de %1 com temperatura %2 e top %3", "|1|0", "ari", "tensor",
     "eval_sample",
     "Sorteia um símbolo (1..V) de cada linha de logits; top 0 = todos, temperatura 0 = o maior"},
    {"AI.GaPop", "população de %1 indivíduos com %2 genes", "20|5", "ii", "tensor", "eval_ga_pop",
     "Indivíduos [n, genes] com genes entre -1 e 1"},
    {"AI.GaNext", "nova geração de %1 com notas %2 e mutação %3", "||0.1", "aar", "tensor",
     "eval_ga_next",
     "Elitismo, torneio, cruzamento uniforme e mutação normal (maior nota = melhor)"},
    {"AI.GaBest", "melhor de %1 com notas %2", "", "aa", "tensor", "eval_ga_best",
     "Os genes do indivíduo de maior nota"},
    {"AI.BpeTrain", "treine o BPE em %1 com %2 fusões", "|100", "ti", "", "eval_bpe_train",
     "Aprende o tokenizador: 256 bytes + uma fusão do par mais frequente por vez"},
    {"AI.BpeEncode", "tokens de %1", "", "t", "tensor", "eval_bpe_encode",
     "Texto vira símbolos (1..V)"},
    {"AI.BpeDecode", "texto dos tokens %1", "", "a", "texto", "eval_bpe_decode",
     "Símbolos voltam a ser texto"},
    {"AI.BpeVocab", "tamanho do vocabulário", "", "", "valor", "eval_bpe_vocab",
     "256 + número de fusões"},
    {"AI.BpeSave", "salve o BPE em %1", "bpe.txt", "t", "", "eval_bpe_save", "Grava as fusões"},
    {"AI.BpeLoad", "carregue o BPE de %1", "bpe.txt", "t", "", "eval_bpe_load", "Lê as fusões"},
};

// Checks the table from both sides. The loop finds a listed type that is absent or registered with
// another label, default, port, function or description, but it can't notice a type that k_rows
// lacks. The comparison after it closes that gap, because it starts from the library's own list. A
// change to a registration therefore needs the same change in its row here.
TEST(AiBlockTable, EveryRowAsRegistered) {
    // Registers both libraries, but the checks below read from r.ai alone, so types of the tensor
    // library can't slip into the comparison. No block is created or evaluated here; only the
    // registered descriptions matter.
    at::runtime r;
    // Collects the type names in table order while the rows are checked, so the order isn't
    // written down a second time.
    std::vector<std::string> order;
    for (const block_row& row : k_rows) {
        order.push_back(row.type);
        // One mismatch doesn't hide the later rows, as the loop goes on to the end of the table
        // whatever a row's result.
        expect_row(r.ai, row, 0);
    }
    // Vector equality needs the same length and the same name at each position. An extra type, a
    // lost one, or two neighbours swapped, say AI.Tanh before AI.Leaky, fails here even when each
    // row passed on its own.
    EXPECT_EQ(visible_types(r.ai), order);
}

}  // namespace
