// The AI block types as a run evaluates them: the binding to the tensor library, the
// layers' parameters, optimisers, the genetic algorithm and refusals of bad settings.
#include "ai_test_util.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../fixtures/shell.h"

namespace {

// Builds small graphs of blocks through at::runtime, evaluates the last block, and checks the
// error text, the output and the library's parameters. r.eval marks the blocks made so far as
// dirty, sources excepted, so a single call pulls the whole chain behind a block again; an empty
// string means success. Parameters, training mode and tokenizer are shared by the whole process,
// and the runtime's constructor and destructor reset them, so tests and some loops build a runtime
// of their own. Refusals are checked twice: by their message, and by outputs, weights or gradients
// that must stay as they were.
TEST(AiBlocks, WithoutTensorLibraryEveryBlockButVocabularyFails) {
    // With false the tensor library isn't registered and the constructor skips ai_begin, so the
    // binding is first tried when a block is evaluated.
    at::runtime r(false);
    ASSERT_NE(r.ai, nullptr);
    // The same number as the rows of the block table test; a new block type changes both.
    ASSERT_EQ(r.ai->n_members, 39u);
    for (uint32_t i = 0; i < r.ai->n_members; ++i) {
        qv_type_block* t = qv_block_as_type(r.ai->members[i]);
        ASSERT_NE(t, nullptr);
        SCOPED_TRACE(t->type_name);
        qv_block* b = qv_block_create(r.rt, t);
        ASSERT_NE(b, nullptr);
        // Hands the block to the runtime, whose destructor destroys whatever is in made.
        r.made.push_back(b);
        std::string err = r.eval(b);
        if (std::strcmp(t->type_name, "AI.BpeVocab") == 0) {
            EXPECT_EQ(err, "");
            // The vocabulary is the 256 single bytes plus the learnt merges, and none has been
            // learnt here: 256 + 0. It needs no tensor, which is why this one block works without
            // the library.
            EXPECT_EQ(b->outputs[0].payload.i, 256);
        } else {
            EXPECT_EQ(err, "a IA precisa da library quovix-tensor carregada");
        }
    }
}

// Follows the parameters of a layer through its life: made at the first evaluation, reused at the
// next, kept through a refused input, separate from another block's, and freed with the block.
TEST(AiBlocks, LayersKeepTheirParameters) {
    at::runtime r;
    qv_block* x = r.make("Tensor.From", {"1, 2, 3"});
    qv_block* lin = r.connect(r.make("AI.Linear", {"", "10"}), 0, x);
    EXPECT_EQ(r.eval(lin), "");
    EXPECT_EQ(at::shape_of(at::runtime::out(lin)), (std::vector<int32_t>{1, 10}));
    // 3 x 10 weights and 10 biases, 40 numbers in all.
    EXPECT_EQ(qvt::qt_params_numel(), 3u * 10 + 10);
    std::vector<float> first = at::values_of(at::runtime::out(lin));
    // Evaluated again from scratch, since eval marks the block dirty. An equal output shows that
    // the weights were reused and not drawn anew.
    EXPECT_EQ(r.eval(lin), "");
    EXPECT_EQ(at::values_of(at::runtime::out(lin)), first);
    // Another width after the weights were made: refused, the old output stays.
    qv_value wider = qv_value_text("1, 2, 3, 4");
    // Changes the source from three numbers to four, while the weights of lin stay made for three.
    qv_block_set_default(x, 0, wider);
    qv_value_free(&wider);
    EXPECT_NE(r.eval(lin), "");
    EXPECT_EQ(at::values_of(at::runtime::out(lin)), first);
    // A second block has parameters of its own; destroying a block frees its own.
    qv_block* lin2 = r.connect(r.make("AI.Linear", {"", "2"}), 0, x);
    EXPECT_EQ(r.eval(lin2), "");
    // Counts tensors, not numbers: a weight and a bias for each of the two layers. The new layer
    // accepts the width of four because its weights are made only now.
    EXPECT_EQ(qvt::qt_param_count(), 4);
    // The block must leave made before it is destroyed by hand, or the runtime's destructor would
    // destroy it a second time.
    r.made.erase(std::find(r.made.begin(), r.made.end(), lin));
    qv_block_destroy(lin, r.rt);
    EXPECT_EQ(qvt::qt_param_count(), 2);
}

// Inputs from texts; "@shape" connects a zero tensor of that shape.
void set_inputs(at::runtime& r, qv_block* b, const std::vector<std::string>& inputs) {
    // An empty text is set as the input's value here, whereas runtime::make skips it and leaves
    // the type's default.
    for (size_t i = 0; i < inputs.size(); ++i) {
        // rfind with position 0 can match only at the start, so this is a prefix test. "@2,3"
        // becomes a Tensor.Zeros block with the shape text "2,3". That block is appended to made
        // after b, which a later test relies on.
        if (inputs[i].rfind("@", 0) == 0) {
            r.connect(b, static_cast<uint32_t>(i), r.make("Tensor.Zeros", {inputs[i].substr(1)}));
        } else {
            qv_value v = qv_value_text(inputs[i].c_str());
            qv_block_set_default(b, static_cast<uint32_t>(i), v);
            qv_value_free(&v);
        }
    }
}

// A layer's parameters belong to the editor block it stands for, which the editor learns
// from the type's flag: exactly the layers that make parameters carry it, and destroying
// such a layer releases them (what the editor must not do before the next runtime block of
// the same editor block has found them).
TEST(AiBlocks, LayersWithParametersDeclareThem) {
    // A layer type with the smallest inputs that let it run and so make its parameters.
    struct layer_case {
        const char* type;
        std::vector<std::string> inputs;  // "@shape" makes a zero tensor of that shape
    };
    const layer_case cases[] = {
        {"AI.Linear", {"@2,3", "4"}},         {"AI.Conv", {"@1,2,4,4", "3"}},
        {"AI.ConvT", {"@1,2,4,4", "3"}},      {"AI.BatchNorm", {"@4,3"}},
        {"AI.LayerNorm", {"@2,3"}},           {"AI.RMSNorm", {"@2,3"}},
        {"AI.Embedding", {"1, 2", "5", "2"}}, {"AI.LSTM", {"@2,3,4", "5"}},
        {"AI.Attention", {"@1,2,8", "2"}},    {"AI.SwiGLU", {"@2,3", "4"}},
    };
    at::runtime r;
    std::vector<std::string> with_params;
    // Each layer is destroyed before the next is made, so the counts speak of one layer alone:
    // above zero after evaluation, and zero again after it is gone.
    for (const layer_case& c : cases) {
        SCOPED_TRACE(c.type);
        with_params.push_back(c.type);
        qv_block* b = r.make(c.type);
        ASSERT_NE(b, nullptr);
        set_inputs(r, b, c.inputs);
        EXPECT_EQ(r.eval(b), "");
        EXPECT_GT(qvt::qt_param_count(), 0);
        // Taken out of made first, so that the runtime doesn't destroy it again at the end.
        r.made.erase(std::find(r.made.begin(), r.made.end(), b));
        qv_block_destroy(b, r.rt);
        EXPECT_EQ(qvt::qt_param_count(), 0);
    }
    // Goes through the whole library, not just the cases, so the flag is checked in both
    // directions: a listed layer without it fails, and so does an unlisted type that carries it.
    for (uint32_t i = 0; i < r.ai->n_members; ++i) {
        const qv_type_block* t = qv_block_as_type(r.ai->members[i]);
        ASSERT_NE(t, nullptr);
        const bool listed =
            std::find(with_params.begin(), with_params.end(), t->type_name) != with_params.end();
        EXPECT_EQ((t->flags & QV_TYPE_EDITOR_STATE) != 0, listed) << t->type_name;
    }
}

// A block type, its inputs and the refusal expected; an empty message means that the evaluation
// must succeed.
struct error_case {
    const char* type;
    std::vector<std::string> inputs;  // "@shape" makes a zero tensor of that shape
    const char* message;              // a prefix of the expected error
};

TEST(AiBlocks, RefusalsAndMessages) {
    // Each case breaks one rule of its block. In the first AI.ConvT case the side would be (2-1) x
    // 1073741824 - 0 + 3 = 1073741827, which still fits in 32 bits, while its square is far too
    // many elements. In the second, 65536 filters of 65536 x 65536 give the 2^48. The GaNext and
    // GaBest cases with "@0,3" have as many scores as individuals, none, so an empty population is
    // refused for itself and not for a mismatch.
    const error_case cases[] = {
        {"AI.LSTM", {"@2,0,3", "4"}, "LSTM precisa de pelo menos um passo de tempo"},
        {"AI.LSTM", {"@2,3", "4"}, "LSTM precisa de [lote, tempo, características]"},
        {"AI.Attention", {"@1,2,8", "3"}, "a dimensão 8 não divide por 3 cabeças"},
        {"AI.ConvT",
         {"@1,1,2,2", "1", "3", "1073741824", "0"},
         "convolução transposta: tensor grande demais"},
        {"AI.ConvT",  // the filter's fan-in, 2^48, is no 32-bit number
         {"@1,1,2,2", "65536", "65536"},
         "parâmetro: tensor grande demais"},
        {"AI.Conv",
         {"@1,1,2,2", "1", "5", "1", "0"},
         "convolução: a imagem 2x2 é pequena para o filtro 5"},
        {"AI.MaxPool", {"@1,1,2,2", "3"}, "max pool 3 numa imagem 2x2"},
        {"AI.GaNext",
         {"@0,3", "@0"},
         "nova geração: a população é [indivíduos, genes] e as notas uma por indivíduo"},
        {"AI.GaBest",
         {"@0,3", "@0"},
         "melhor: a população é [indivíduos, genes] e as notas uma por indivíduo"},
        {"AI.GaNext",
         {"@5,3", "@4"},
         "nova geração: a população é [indivíduos, genes] e as notas uma por indivíduo"},
        {"AI.CrossEntropy", {"@2,3", "1, 4"}, "classe 4 fora de 1..3"},
        {"AI.CrossEntropy", {"@2,3", "1"}, "entropia cruzada: 2 linhas de logits e 1 classes"},
        {"AI.Embedding", {"0, 1", "5", "2"}, "símbolo 0 fora de 1..5"},
        {"AI.Softmax", {"3"}, "softmax precisa de um tensor com eixos"},
        {"AI.Dropout", {"@4", "nan"}, ""},  // "nan" is no number: the default chance, no error
    };
    at::runtime r;
    for (const error_case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.message);
        qv_block* b = r.make(c.type);
        set_inputs(r, b, c.inputs);
        std::string err = r.eval(b);
        // The one case that must succeed is checked on its output and leaves the loop turn early,
        // since the lines below expect a refusal.
        if (!*c.message) {
            EXPECT_EQ(err, "");
            qv_tensor* y = at::runtime::out(b);
            ASSERT_NE(y, nullptr);
            // Dropout keeps the shape of its input, the zero tensor made last.
            EXPECT_EQ(at::shape_of(y), at::shape_of(at::runtime::out(r.made.back())));
            continue;
        }
        // Compares only the prefix, so a case may leave out the end of a message; the full text is
        // printed when they differ.
        EXPECT_EQ(err.substr(0, std::strlen(c.message)), c.message) << err;
        // A new block that refuses its input leaves its output unset. This differs from a block
        // that had already succeeded, which keeps its old output.
        EXPECT_EQ(b->outputs[0].kind, QV_NONE);
    }
}

// Whole-number inputs are checked as typed: cut to 32 bits first, 4294967306 outputs
// became 2147483647 and the size messages named that number instead.
TEST(AiBlocks, WholeNumbersOutsideTheirRangeRefused) {
    // The two ranges as the messages name them. AI.GaPop is checked against the 64-bit one, the
    // other blocks in the cases against the 32-bit one.
    const std::string range32 = " fora do intervalo (de -2147483648 a 2147483647)";
    const std::string range64 =
        " fora do intervalo (de -9223372036854775808 a 9223372036854775807)";
    // Many of the values look harmless in their low 32 bits: 4294967306 is 2^32 + 10, 4294967300
    // is 2^32 + 4, and -4294967295 is -2^32 + 1. The check must therefore see the whole number.
    // The values come as integers, reals and texts, because each reaches the check by its own
    // kind. For AI.GaPop the two long texts lie just one outside the 64-bit range, and their last
    // digit must survive into the message. The texts "inf" and "nan" aren't numbers at all, while
    // a real minus infinity is a number out of range.
    const struct {
        const char* type;
        const char* shape;  // of the zero tensor on input 0, or null for none
        uint32_t input;
        qv_value value;
        std::string error;
    } cases[] = {
        {"AI.Linear", "2,3", 1, qv_value_integer(4294967306), "número 4294967306" + range32},
        {"AI.Linear", "2,3", 1, qv_value_real(1e20), "número 1e+20" + range32},
        {"AI.Linear", "2,3", 1, qv_value_text("-4294967296"), "número -4294967296" + range32},
        {"AI.Conv", "1,1,4,4", 1, qv_value_integer(4294967297), "número 4294967297" + range32},
        {"AI.Conv", "1,1,4,4", 2, qv_value_integer(-4294967295), "número -4294967295" + range32},
        {"AI.Conv", "1,1,4,4", 3, qv_value_real(3e9), "número 3000000000" + range32},
        {"AI.Conv", "1,1,4,4", 4, qv_value_integer(1ll << 33), "número 8589934592" + range32},
        {"AI.ConvT", "1,1,2,2", 1, qv_value_integer(4294967297), "número 4294967297" + range32},
        {"AI.ConvT", "1,1,2,2", 3, qv_value_real(-INFINITY), "número -inf" + range32},
        {"AI.MaxPool", "1,1,4,4", 1, qv_value_integer(4294967298), "número 4294967298" + range32},
        {"AI.Embedding", "2", 1, qv_value_integer(4294967552), "número 4294967552" + range32},
        {"AI.Embedding", "2", 2, qv_value_integer(4294967360), "número 4294967360" + range32},
        {"AI.LSTM", "1,2,3", 1, qv_value_integer(4294967328), "número 4294967328" + range32},
        {"AI.Attention", "1,2,8", 1, qv_value_integer(4294967300), "número 4294967300" + range32},
        {"AI.SwiGLU", "2,3", 1, qv_value_integer(4294967360), "número 4294967360" + range32},
        {"AI.OneHot", "3", 1, qv_value_integer(4294967306), "número 4294967306" + range32},
        {"AI.GaPop", nullptr, 0, qv_value_real(1e30), "número 1e+30" + range64},
        {"AI.GaPop", nullptr, 1, qv_value_real(-1e19), "número -1e+19" + range64},
        {"AI.GaPop", nullptr, 0, qv_value_text("-9223372036854775809"),
         "número -9223372036854775809" + range64},
        {"AI.GaPop", nullptr, 0, qv_value_text("9223372036854775808"),
         "número 9223372036854775808" + range64},
        {"AI.GaPop", nullptr, 1, qv_value_text("inf"), "'inf' não é um número"},
        {"AI.GaPop", nullptr, 1, qv_value_text("nan"), "'nan' não é um número"},
    };
    at::runtime r;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.input));
        qv_block* b = r.make(c.type);
        // AI.GaPop takes no tensor, so its cases have a null shape and nothing is connected.
        if (c.shape) r.connect(b, 0, r.make("Tensor.Zeros", {c.shape}));
        qv_block_set_default(b, c.input, c.value);
        // The case is const and qv_value_free wants a pointer it may change, so the value is freed
        // through this copy, and only after it has been set on the block.
        qv_value v = c.value;
        qv_value_free(&v);
        EXPECT_EQ(r.eval(b), c.error);
        EXPECT_EQ(b->outputs[0].kind, QV_NONE);
    }
}

// Covers the ends of the range and a chance that is no number, then the scaling of kept elements,
// then evaluation mode. The input is 1000 elements of value 2.
TEST(AiBlocks, DropoutChances) {
    at::runtime r;
    qv_block* x = r.make("Tensor.Full", {"2", "1000"});
    qv_block* drop = r.connect(r.make("AI.Dropout"), 0, x);
    struct {
        // A chance above 1 acts like 1 and drops everything, without an error. At exactly 1 the
        // scale 1 / (1 - p) has no finite value, so the output must be plain zeros. NaN given as a
        // real number is refused, unlike the text "nan", which falls back to the default chance.
        double p;
        const char* error;
        float kept_value;  // 0: every element dropped
    } cases[] = {{1.0, "", 0},
                 {5.0, "", 0},
                 {NAN, "dropout: a chance precisa ser um número entre 0 e 1", 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.p);
        qv_block_set_default(drop, 1, qv_value_real(c.p));
        EXPECT_EQ(r.eval(drop), c.error);
        if (*c.error) continue;
        for (float v : at::values_of(at::runtime::out(drop))) ASSERT_EQ(v, 0.0f);
    }
    qv_block_set_default(drop, 1, qv_value_real(0.5));
    EXPECT_EQ(r.eval(drop), "");
    int kept = 0;
    for (float v : at::values_of(at::runtime::out(drop))) {
        // Kept elements are scaled by 1 / (1 - p) so that the mean stays the same: 2 / (1 - 0.5) =
        // 4.
        ASSERT_TRUE(v == 0.0f || v == 4.0f) << v;
        kept += v != 0;
    }
    // With 1000 elements and a chance of 0.5, about 500 are kept with a standard deviation near
    // 16. The limits lie more than six deviations away, so an unlucky draw practically can't fail
    // the test.
    EXPECT_GT(kept, 400);
    EXPECT_LT(kept, 600);
    // Evaluation mode: an equal copy.
    EXPECT_EQ(r.eval(r.make("AI.EvalMode")), "");
    EXPECT_EQ(r.eval(drop), "");
    for (float v : at::values_of(at::runtime::out(drop))) ASSERT_EQ(v, 2.0f);
    // The mode blocks switch the recording of gradients along with dropout, so evaluation mode
    // turns it off and training mode turns it back on.
    EXPECT_EQ(qvt::qt_grad_enabled(), 0);
    EXPECT_EQ(r.eval(r.make("AI.TrainMode")), "");
    EXPECT_EQ(qvt::qt_grad_enabled(), 1);
}

// One parameter with a gradient, stepped by the optimiser blocks.
struct optimiser : ::testing::Test {
    at::runtime r;
    qv_block* layer = nullptr;
    qv_tensor* w = nullptr;
    void SetUp() override {
        // Serves only as the owner of the parameter. It is never evaluated, so it makes no weights
        // of its own.
        layer = r.make("AI.Linear");
        int32_t n = 3;
        w = qvt::qt_param(layer, 0, 1, &n, 1, 1.0f);
        float* g = qvt::qt_grad(w);
        g[0] = 1;
        g[1] = -2;
        g[2] = 0.5f;
    }
    // Makes an optimiser block with its numbers on inputs 1 onwards, since input 0 is the group.
    // The empty text is skipped by runtime::make, so the group keeps the type's default.
    qv_block* step(const char* type, std::vector<double> numbers) {
        qv_block* b = r.make(type, {""});
        for (size_t i = 0; i < numbers.size(); ++i)
            qv_block_set_default(b, static_cast<uint32_t>(i + 1), qv_value_real(numbers[i]));
        return b;
    }
};

TEST_F(optimiser, StatesOfTheTwoOptimisersAreToldApart) {
    // The momentum of 0.9 leaves a state on the parameter, and that state is what Adam must
    // recognise as not its own.
    EXPECT_EQ(r.eval(step("AI.SGD", {0.1, 0.9})), "");
    std::vector<float> after_sgd = at::values_of(w);
    EXPECT_EQ(r.eval(step("AI.Adam", {0.1, 0.9, 0.999})),
              "Adam: o parâmetro 1 já é treinado pelo SGD (use um só otimizador por parâmetro)");
    // The refusal has to come before any weight is touched.
    EXPECT_EQ(at::values_of(w), after_sgd);
    // SGD without momentum never reads a state, so it may step any parameter.
    EXPECT_EQ(r.eval(step("AI.SGD", {0.1, 0})), "");
}

TEST_F(optimiser, AdamThenSgdWithMomentumRefused) {
    EXPECT_EQ(r.eval(step("AI.Adam", {0.1, 0.9, 0.999})), "");
    // Adam's first step moves each weight by about lr·sign(g).
    EXPECT_NEAR(w->data[0], 0.9f, 1e-5);
    // The size of the gradient cancels out in the first step: for g = -2 the corrected mean is -2
    // and the root of the corrected square is 2, so the weight moves by 0.1 x 1 upwards, from 1 to
    // 1.1.
    EXPECT_NEAR(w->data[1], 1.1f, 1e-5);
    std::vector<float> after = at::values_of(w);
    EXPECT_EQ(r.eval(step("AI.SGD", {0.1, 0.9})),
              "SGD: o parâmetro 1 já é treinado pelo Adam (use um só otimizador por parâmetro)");
    // The mirror of the test above: a refused SGD step leaves the weights where Adam put them.
    EXPECT_EQ(at::values_of(w), after);
}

// Settings are checked before anything is written: after each refusal the weights are still 1 and
// no optimiser state has been attached to the parameter.
TEST_F(optimiser, SettingsRefused) {
    // Rates that aren't finite, a beta1 of exactly 1, for which Adam's correction 1 - beta1^t
    // would be zero, a negative beta2, and a momentum above 1.
    const std::pair<const char*, std::vector<double>> cases[] = {
        {"AI.Adam", {NAN, 0.9, 0.999}}, {"AI.Adam", {INFINITY, 0.9, 0.999}},
        {"AI.Adam", {0.1, 1.0, 0.999}}, {"AI.Adam", {0.1, 0.9, -0.1}},
        {"AI.SGD", {NAN, 0.9}},         {"AI.SGD", {0.1, 1.5}},
    };
    for (auto& [type, numbers] : cases) {
        SCOPED_TRACE(type);
        EXPECT_NE(r.eval(step(type, numbers)), "");
        EXPECT_EQ(at::values_of(w), (std::vector<float>{1, 1, 1}));
        EXPECT_EQ(w->opt_state, nullptr);
    }
    // A group without a parameter to step is an error and not a silent success, so a mistyped name
    // shows at once.
    EXPECT_EQ(
        r.eval(r.make("AI.Adam", {"outro"})),
        "Adam: nenhum parâmetro com gradiente no grupo 'outro' (faltou calcular os gradientes?)");
}

TEST_F(optimiser, SgdMomentumTwice) {
    qv_block* sgd = step("AI.SGD", {0.1, 0.9});
    EXPECT_EQ(r.eval(sgd), "");
    EXPECT_EQ(r.eval(sgd), "");
    // The gradient stays 1 between the steps, as stepping doesn't clear it. The velocity is 1 and
    // then 0.9 x 1 + 1 = 1.9, so the weight ends at 1 - 0.1 x 2.9 = 0.71.
    EXPECT_NEAR(w->data[0], 1 - 0.1 * (1 + 1.9), 1e-6);
}

// Both optimisers find a group by a name longer than the registry keeps, as created.
TEST(AiBlocks, OptimisersFindLongGroupNames) {
    const char* name = "pesos_do_codificador_de_imagens_çç";  // 36 bytes
    for (const char* type : {"AI.SGD", "AI.Adam"}) {
        SCOPED_TRACE(type);
        // A runtime for each optimiser, so the second one starts with a parameter that carries no
        // state from the first.
        at::runtime r;
        // The group in force when a parameter is made is the one it belongs to, so the name is set
        // just before qt_param and cleared straight after.
        qvt::qt_set_param_group(name);
        int32_t n = 2;
        qv_tensor* w = qvt::qt_param(r.make("AI.Linear"), 0, 1, &n, 1, 1.0f);
        qvt::qt_set_param_group("");
        // Backward from the parameter itself gives each of its elements a gradient of 1, so a step
        // at rate 0.1 takes both weights from 1 to 0.9.
        ASSERT_TRUE(qvt::qt_backward(w));
        qv_block* step = r.make(type, {name});
        qv_block_set_default(step, 1, qv_value_real(0.1));
        EXPECT_EQ(r.eval(step), "");
        EXPECT_NEAR(w->data[0], 0.9f, 1e-5);
        EXPECT_NEAR(w->data[1], 0.9f, 1e-5);
    }
}

// A failure inside a job of the thread pool has to reach the caller as a null result with a
// message, and must not spoil the next convolution.
TEST(AiBlocks, PoolJobWithoutMemoryFailsTheConvolution) {
    at::runtime r;
    at::tensor_ptr x = at::make({4, 2, 5, 5}), w = at::make({3, 2, 3, 3}), b = at::make({3});
    // Makes the first scratch allocation fail, counting from 0; -1 switches the failures off
    // again, before anything else needs scratch memory.
    qvai::scratch_fail_nth(0);
    at::tensor_ptr y(qvai::ai_conv2d(x.get(), w.get(), b.get(), 1, 1));
    qvai::scratch_fail_nth(-1);
    EXPECT_EQ(y, nullptr);
    EXPECT_STREQ(qvt::qt_last_error(), "sem memória");
    at::tensor_ptr ok(qvai::ai_conv2d(x.get(), w.get(), b.get(), 2, 1));
    ASSERT_NE(ok, nullptr);
    // Four images and three filters, with a side of (5 + 2 x 1 - 3) / 2 + 1 = 3 at stride 2 and
    // margin 1.
    EXPECT_EQ(at::shape_of(ok.get()), (std::vector<int32_t>{4, 3, 3, 3}));
}

// A backward pass through both convolutions that runs out of memory anywhere, in a pool
// job's scratch or in the engine's own lists, fails in the block and leaves every gradient
// as it was; once memory is back the next pass adds exactly one more share.
TEST(AiBlocks, ConvolutionBackwardWithoutMemoryFailsAndKeepsTheGradients) {
    // A source of memory failures: the function makes the n-th allocation of its kind fail, and -1
    // turns it off.
    struct injection {
        const char* name;
        void (*fail_nth)(int);
    } injections[] = {{"scratch", qvai::scratch_fail_nth}, {"engine", qvt::mem_fail_nth}};
    for (bool transposed : {false, true})
        for (const injection& inj : injections) {
            SCOPED_TRACE(std::string(transposed ? "ConvT " : "Conv ") + inj.name);
            at::runtime r;
            std::vector<float> xs(4 * 2 * 3 * 3);
            for (size_t i = 0; i < xs.size(); ++i) xs[i] = 0.25f * static_cast<float>(i % 7) - 0.5f;
            at::tensor_ptr x = at::make({4, 2, 3, 3}, xs);
            // The two convolutions order the filter's axes differently: outputs first for the
            // plain one, [3, 2, 2, 2], and inputs first for the transposed one, [2, 3, 2, 2]. Both
            // hold 24 numbers.
            at::tensor_ptr w = at::make(
                transposed ? std::vector<int32_t>{2, 3, 2, 2} : std::vector<int32_t>{3, 2, 2, 2},
                std::vector<float>(24, 0.5f));
            at::tensor_ptr b = at::make({3});
            // Only the filter and the bias collect gradients; the image doesn't.
            w->requires_grad = b->requires_grad = 1;
            at::tensor_ptr y(transposed ? qvai::ai_conv_t2d(x.get(), w.get(), b.get(), 1, 0)
                                        : qvai::ai_conv2d(x.get(), w.get(), b.get(), 1, 0));
            ASSERT_NE(y, nullptr);
            at::tensor_ptr loss(qvt::qt_sum(y.get(), -1, 0));
            // The loss enters as a source, so evaluating the backward block again walks the same
            // recorded graph and doesn't rebuild it.
            qv_block* backward = r.connect(r.make("Tensor.Backward"), 0, r.source(loss.get()));
            ASSERT_EQ(r.eval(backward), "");
            // The gradients after one clean pass, which is one share. Later passes add to them, so
            // they are the baseline for both outcomes below.
            std::vector<float> gw(w->grad, w->grad + w->numel), gb(b->grad, b->grad + b->numel);
            bool succeeded = false;
            int failures = 0;
            // Fails the first allocation, then the second, and so on, until n goes past the last
            // one and the pass succeeds. This visits each point of failure without knowing how
            // many there are; 40 only keeps the loop finite.
            for (int n = 0; n < 40 && !succeeded; ++n) {
                inj.fail_nth(n);
                std::string err = r.eval(backward);
                // Switched off at once, so that the copies and checks that follow have memory.
                inj.fail_nth(-1);
                succeeded = err.empty();
                std::vector<float> now_w(w->grad, w->grad + w->numel),
                    now_b(b->grad, b->grad + b->numel);
                if (!succeeded) {
                    ++failures;
                    EXPECT_EQ(err, "sem memória no backward") << "allocation " << n;
                    EXPECT_EQ(now_w, gw) << "allocation " << n;
                    EXPECT_EQ(now_b, gb) << "allocation " << n;
                    continue;
                }
                // One share from the clean pass and one from this one. A failed pass that had left
                // part of its share behind would show here as more than twice the baseline.
                for (size_t i = 0; i < gw.size(); ++i) EXPECT_FLOAT_EQ(now_w[i], 2 * gw[i]) << i;
                for (size_t i = 0; i < gb.size(); ++i) EXPECT_FLOAT_EQ(now_b[i], 2 * gb[i]) << i;
            }
            EXPECT_TRUE(succeeded);
            // Without at least one failure the injection never reached the backward pass, and the
            // loop would have proved nothing.
            EXPECT_GT(failures, 0);
        }
}

TEST(AiBlocks, GeneticAlgorithm) {
    at::runtime r;
    qv_block* seed = r.make("Tensor.Seed", {"3"});
    qv_block* pop = r.make("AI.GaPop", {"6", "4"});
    // Rows 1 and 2 tie for the best score of 2. The first of them must win, so the best genes are
    // elements 4 to 7 of the population.
    qv_block* scores = r.make("Tensor.From", {"0.5, 2, 2, -1, 0, 1"});
    // The third input sets the mutation to 0, so children can only hold genes copied from their
    // parents.
    qv_block* next = r.connect(r.connect(r.make("AI.GaNext", {"", "", "0"}), 0, pop), 1, scores);
    qv_block* best = r.connect(r.connect(r.make("AI.GaBest"), 0, pop), 1, scores);
    EXPECT_EQ(r.eval(seed), "");
    EXPECT_EQ(r.eval(best), "");
    std::vector<float> p = at::values_of(at::runtime::out(pop));
    for (float v : p) EXPECT_TRUE(v >= -1 && v < 1);
    EXPECT_EQ(at::values_of(at::runtime::out(best)),
              std::vector<float>(p.begin() + 4, p.begin() + 8));
    // Evaluating next pulls the population block again, which draws new genes. Seeding once more
    // makes it draw the same population that p holds; without this the comparisons below would be
    // against other parents.
    EXPECT_EQ(r.eval(seed), "");
    EXPECT_EQ(r.eval(next), "");
    std::vector<float> n = at::values_of(at::runtime::out(next));
    // Row 0 is the elite unchanged; with no mutation every gene comes from some parent.
    EXPECT_EQ(std::vector<float>(n.begin(), n.begin() + 4),
              std::vector<float>(p.begin() + 4, p.begin() + 8));
    for (size_t i = 4; i < n.size(); ++i) {
        bool found = false;
        // Crossover keeps a gene in its column, so gene i is looked for only in column i % 4 of
        // the six parents.
        for (size_t row = 0; row < 6; ++row) found = found || p[row * 4 + i % 4] == n[i];
        EXPECT_TRUE(found) << i;
    }
}

// A spiral of three arms learnt by a 2-64-64-3 network built from blocks.
TEST(AiBlocks, SpiralClassifierLearns) {
    at::runtime r;
    const int per = 100, classes = 3, n = per * classes;
    at::tensor_ptr x = at::make({n, 2}), y = at::make({n});
    uint32_t state = 12345;
    // A small generator of the test's own, so the points don't depend on the library's random
    // state. The top 24 bits divided by 2^24 give a number from 0 up to but not including 1, which
    // a float holds exactly.
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int c = 0; c < classes; ++c)
        for (int i = 0; i < per; ++i) {
            float radius = static_cast<float>(i) / per;
            // The arms start 4 radians apart and each turns by almost 4 radians from centre to
            // tip, with noise of up to 0.2 either way.
            float angle = static_cast<float>(c) * 4.0f + 4.0f * radius + (uniform() - 0.5f) * 0.4f;
            int at_i = c * per + i;
            x->data[at_i * 2] = radius * std::sin(angle);
            x->data[at_i * 2 + 1] = radius * std::cos(angle);
            // Classes count from 1, as AI.CrossEntropy and AI.Accuracy expect.
            y->data[at_i] = static_cast<float>(c + 1);
        }
    // Must come before the first evaluation of the layers, because that is when their weights are
    // drawn.
    EXPECT_EQ(r.eval(r.make("Tensor.Seed", {"7"})), "");
    // As sources, the points and classes are kept as given and aren't evaluated again in the
    // training loop.
    qv_block* xs = r.source(x.get());
    qv_block* ys = r.source(y.get());
    qv_block* h1 =
        r.connect(r.make("AI.ReLU"), 0, r.connect(r.make("AI.Linear", {"", "64"}), 0, xs));
    qv_block* h2 =
        r.connect(r.make("AI.ReLU"), 0, r.connect(r.make("AI.Linear", {"", "64"}), 0, h1));
    qv_block* logits = r.connect(r.make("AI.Linear", {"", "3"}), 0, h2);
    qv_block* loss = r.connect(r.connect(r.make("AI.CrossEntropy"), 0, logits), 1, ys);
    qv_block* back = r.connect(r.make("Tensor.Backward"), 0, loss);
    qv_block* zero = r.make("Tensor.ZeroGrad", {""});
    qv_block* adam = r.make("AI.Adam", {"", "0.01"});
    qv_block* acc = r.connect(r.connect(r.make("AI.Accuracy"), 0, logits), 1, ys);
    // Gradients add up, so they are cleared before each backward pass, and Adam steps only after
    // it. Evaluating back pulls the loss and the whole network first. On the first turn no layer
    // has made its weights yet, and clearing must succeed even so.
    for (int step = 0; step < 400; ++step) {
        ASSERT_EQ(r.eval(zero), "");
        ASSERT_EQ(r.eval(back), "");
        ASSERT_EQ(r.eval(adam), "");
    }
    // Pulls the network once more, so the accuracy is that of the final weights, measured on the
    // training points.
    EXPECT_EQ(r.eval(acc), "");
    // At least 285 of the 300 points.
    EXPECT_GE(acc->outputs[0].payload.r, 0.95);
}

// Two runs from one seed write byte-identical parameter files.
TEST(AiBlocks, SeededRunsRepeat) {
    // mkdtemp writes the final name over the X's, so it needs a string of its own that it can
    // change.
    std::string tmpl = qvtest::temp_root() + "/qvai-seed-XXXXXX";
    std::string dir = mkdtemp(tmpl.data());
    std::string files[2];
    for (int run = 0; run < 2; ++run) {
        // Destroyed at the end of each turn, which clears the parameters, so the second run starts
        // from nothing but the seed.
        at::runtime r;
        EXPECT_EQ(r.eval(r.make("Tensor.Seed", {"42"})), "");
        qv_block* x = r.make("Tensor.Randn", {"32,4"});
        qv_block* t = r.make("Tensor.Randn", {"32,2"});
        qv_block* h =
            r.connect(r.make("AI.Tanh"), 0, r.connect(r.make("AI.Linear", {"", "16"}), 0, x));
        qv_block* out = r.connect(r.make("AI.Linear", {"", "2"}), 0, h);
        qv_block* loss = r.connect(r.connect(r.make("AI.MSE"), 0, out), 1, t);
        qv_block* back = r.connect(r.make("Tensor.Backward"), 0, loss);
        qv_block* zero = r.make("Tensor.ZeroGrad", {""});
        qv_block* sgd = r.make("AI.SGD", {"", "0.05", "0.9"});
        // Input and target are drawn once, always in this order, before the weights are; a
        // different order would take other numbers from the same seed.
        EXPECT_EQ(r.eval(x), "");
        EXPECT_EQ(r.eval(t), "");
        // From here on eval leaves x and t alone. Otherwise each pass would draw new data, and the
        // network would chase a moving target.
        r.sources = {x, t};
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(r.eval(zero), "");
            EXPECT_EQ(r.eval(back), "");
            EXPECT_EQ(r.eval(sgd), "");
        }
        files[run] = dir + "/run" + std::to_string(run) + ".qvt";
        EXPECT_EQ(r.eval(r.make("Tensor.ParamsSave", {files[run]})), "");
    }
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string a = read(files[0]), b = read(files[1]);
    // Two empty or unreadable files would also compare equal. The network has 4 x 16 + 16 + 16 x 2
    // + 2 = 114 parameters, so a real file is well above this size.
    EXPECT_GT(a.size(), 100u);
    EXPECT_EQ(a, b);
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace

namespace {

// A layer's parameters go with its block; a file saved before and loaded before the new
// block is born brings the trained weights back.
TEST(AiBlocks, WeightsComeBackOnlyThroughAParameterFile) {
    std::string tmpl = qvtest::temp_root() + "/qvai-keep-XXXXXX";
    std::string dir = mkdtemp(tmpl.data());
    std::string file = dir + "/modelo.qvt";
    at::runtime r;
    qv_block* x = r.make("Tensor.From", {"1, 2, 3"});
    qv_block* lin = r.connect(r.make("AI.Linear", {"", "4"}), 0, x);
    EXPECT_EQ(r.eval(lin), "");
    // With the same input, the layer's output stands in for its weights in the comparisons below.
    std::vector<float> trained = at::values_of(at::runtime::out(lin));
    EXPECT_EQ(r.eval(r.make("Tensor.ParamsSave", {file})), "");
    // The run ends: its blocks go, and their parameters with them.
    r.made.erase(std::find(r.made.begin(), r.made.end(), lin));
    qv_block_destroy(lin, r.rt);
    // The file is now the only place that still holds the trained weights.
    EXPECT_EQ(qvt::qt_param_count(), 0);
    qv_block* fresh = r.connect(r.make("AI.Linear", {"", "4"}), 0, x);
    EXPECT_EQ(r.eval(fresh), "");
    // The new block didn't inherit anything from the destroyed one: it drew its own weights, and
    // so gives another output.
    EXPECT_NE(at::values_of(at::runtime::out(fresh)), trained);
    r.made.erase(std::find(r.made.begin(), r.made.end(), fresh));
    qv_block_destroy(fresh, r.rt);
    // No parameter is alive at this point, so the loaded values have to be held until a layer asks
    // for them.
    EXPECT_EQ(r.eval(r.make("Tensor.ParamsLoad", {file})), "");
    qv_block* loaded = r.connect(r.make("AI.Linear", {"", "4"}), 0, x);
    EXPECT_EQ(r.eval(loaded), "");
    // Exact equality, not closeness: saving and loading must not round the weights.
    EXPECT_EQ(at::values_of(at::runtime::out(loaded)), trained);
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
