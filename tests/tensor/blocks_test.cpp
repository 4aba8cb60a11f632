// The tensor block types evaluated as the runtime does: inputs are literal texts or other
// blocks' outputs, results are read from the output port.
#include "tensor_test_util.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

// Runs tensor block types one evaluation at a time and checks the first output or the error text.
// A test makes blocks with literal texts as inputs, may connect them or replace a default, then
// evaluates and reads the result; the fixture keeps what it made and destroys it at the end.
// Table-driven tests cover results and refusals, and the later ones cover connections, parameters,
// files and seeding. Parameters are reached without naming a runtime, so tests that create them
// also release them.
struct blocks : tt::runtime {
    std::vector<qv_block*> made;
    // This body runs before the tt::runtime base is torn down, so rt is still usable while the
    // blocks go. A test that destroys a block itself must first take it out of made, or it would
    // be destroyed twice.
    ~blocks() {
        for (qv_block* b : made) qv_block_destroy(b, rt);
    }
    // Inputs are set by position as text defaults, and ports beyond the given list keep what the
    // type gave them: Tensor.Pow with only "4" still squares. An unknown type records a failure
    // and returns null, which callers have to check before evaluating.
    qv_block* make(const char* type, const std::vector<std::string>& inputs = {}) {
        qv_type_block* t = qv_block_as_type(qv_library_find(lib, type));
        EXPECT_NE(t, nullptr) << type;
        qv_block* b = t ? qv_block_create(rt, t) : nullptr;
        for (size_t i = 0; b && i < inputs.size(); ++i) {
            qv_value v = qv_value_text(inputs[i].c_str());
            qv_block_set_default(b, static_cast<uint32_t>(i), v);
            // Setting a default does not take over v, so it is freed here on each pass.
            qv_value_free(&v);
        }
        if (b) made.push_back(b);
        return b;
    }
    // Evaluates and returns the error text ("" for none).
    std::string eval(qv_block* b) {
        // Many cases share one runtime, so without this the message of an earlier failing case
        // could be read as the result of this one.
        quovix_clear_error(rt);
        // Forces a new computation even if the block has been evaluated before, as the seed and
        // gradient tests need when they evaluate the same block twice.
        b->dirty = 1;
        qv_block_eval(b, rt);
        // Checked after failures as well as successes: an evaluation that ends in an error must
        // also leave the block no longer dirty.
        EXPECT_EQ(b->dirty, 0);
        return quovix_last_error(rt);
    }
    // Gives null for a block without output ports, such as Tensor.Save, instead of reading a slot
    // that does not exist.
    static qv_tensor* tensor(qv_block* b) {
        return b->n_outputs ? qvt::of_value(b->outputs[0].kind, b->outputs[0].payload) : nullptr;
    }
};

// An empty shape means a scalar, which still has one value, while the shape {0} means a tensor
// with no elements and goes with an empty value list.
struct tensor_case {
    const char* type;
    std::vector<std::string> inputs;
    std::vector<int32_t> shape;
    std::vector<float> values;
};

// Every tensor-output block on literal inputs, against hand-computed results.
TEST(TensorBlocks, TensorResults) {
    // Ranges count up from the first number while they do not pass the second: 0 to 2.5 gives 0,
    // 1, 2, and 1 to 0.5 gives nothing. Tensor.Rand becomes predictable by using 3 for both ends.
    // For the maximum along axis 1 of [[1, 5], [3, 4]], the rows collapse to max(1, 3) = 3 and
    // max(5, 4) = 5.
    const tensor_case cases[] = {
        {"Tensor.Zeros", {"2,3"}, {2, 3}, {0, 0, 0, 0, 0, 0}},
        {"Tensor.Full", {"2.5", "2"}, {2}, {2.5f, 2.5f}},
        {"Tensor.Rand", {"3", "3", "2"}, {2}, {3, 3}},
        {"Tensor.Range", {"1", "10"}, {10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"Tensor.Range", {"0", "2.5"}, {3}, {0, 1, 2}},
        {"Tensor.Range", {"1", "0.5"}, {0}, {}},
        {"Tensor.From", {"1, 2; 3, 4"}, {2, 2}, {1, 2, 3, 4}},
        {"Tensor.From", {"7"}, {}, {7}},
        {"Tensor.Add", {"1, 2", "3"}, {2}, {4, 5}},
        {"Tensor.Sub", {"1, 2", "3"}, {2}, {-2, -1}},
        {"Tensor.Mul", {"1, 2; 3, 4", "2, 3"}, {2, 2}, {2, 6, 6, 12}},
        {"Tensor.Div", {"1, 2", "4"}, {2}, {0.25f, 0.5f}},
        {"Tensor.MatMul", {"1, 2; 3, 4", "1; 1"}, {2, 1}, {3, 7}},
        {"Tensor.Pow", {"1, 2, 3", "2"}, {3}, {1, 4, 9}},
        {"Tensor.Pow", {"4"}, {}, {16}},  // the exponent's fallback is 2
        {"Tensor.Exp", {"0, 1"}, {2}, {1, 2.7182817f}},
        {"Tensor.Log", {"1"}, {}, {0}},
        {"Tensor.Sqrt", {"4, 9"}, {2}, {2, 3}},
        {"Tensor.Abs", {"-1, 2"}, {2}, {1, 2}},
        {"Tensor.Reshape", {"1, 2, 3, 4, 5, 6", "3,-1"}, {3, 2}, {1, 2, 3, 4, 5, 6}},
        {"Tensor.Transpose", {"1, 2, 3; 4, 5, 6", "1", "2"}, {3, 2}, {1, 4, 2, 5, 3, 6}},
        {"Tensor.Flatten", {"1, 2; 3, 4"}, {2, 2}, {1, 2, 3, 4}},
        {"Tensor.Slice", {"1, 2, 3, 4, 5", "1", "2", "3"}, {2}, {2, 3}},
        {"Tensor.Slice", {"1, 2, 3, 4, 5", "0", "2", "3"}, {2}, {2, 3}},  // axis 0: the last
        {"Tensor.Slice", {"1, 2; 3, 4", "2", "2", "2"}, {2, 1}, {2, 4}},
        {"Tensor.Rows", {"1, 2; 3, 4; 5, 6", "2", "3"}, {2, 2}, {3, 4, 5, 6}},
        {"Tensor.Gather", {"1, 2; 3, 4; 5, 6", "3, 1"}, {2, 2}, {5, 6, 1, 2}},
        {"Tensor.Flip", {"1, 2, 3"}, {3}, {3, 2, 1}},
        {"Tensor.Flip", {"1, 2; 3, 4", "2"}, {2, 2}, {2, 1, 4, 3}},
        {"Tensor.Where", {"1, 0, 1", "1"}, {2}, {1, 3}},
        {"Tensor.Sum", {"1, 2; 3, 4"}, {}, {10}},
        {"Tensor.Mean", {"1, 2; 3, 4"}, {}, {2.5f}},
        {"Tensor.SumAxis", {"1, 2; 3, 4", "1"}, {2}, {4, 6}},
        {"Tensor.MeanAxis", {"1, 2; 3, 4", "2"}, {2}, {1.5f, 3.5f}},
        {"Tensor.MaxAxis", {"1, 5; 3, 4", "1"}, {2}, {3, 5}},
        {"Tensor.ArgMax", {"1, 5; 4, 3", "2"}, {2}, {2, 1}},
        {"Tensor.ArgMax", {"1, 5, 2", "0"}, {}, {2}},  // axis 0 is the last axis here
        {"Tensor.Grad", {"1, 2"}, {2}, {0, 0}},
        {"Tensor.Detach", {"1, 2"}, {2}, {1, 2}},
    };
    blocks r;
    for (const tensor_case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + (c.inputs.empty() ? "" : c.inputs[0]));
        qv_block* b = r.make(c.type, c.inputs);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(r.eval(b), "");
        qv_tensor* t = blocks::tensor(b);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(tt::shape_of(t), c.shape);
        // Fatal, because the loop below indexes the tensor's data by the expected values and would
        // read past the end of a shorter tensor. A scalar counts as 1 element, whereas shape {0}
        // takes its count of 0 from the empty list.
        ASSERT_EQ(t->numel, c.shape.empty() ? 1u : c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_NEAR(t->data[i], c.values[i], 1e-6) << i;
    }
}

// A lone "!" asks for some error without fixing its wording. An empty text is not an error marker
// but a successful empty output, as for the shape of a scalar.
struct value_case {
    const char* type;
    std::vector<std::string> inputs;
    std::string text;  // the output's text, or the error's when it starts with '!'
};

TEST(TensorBlocks, ValuesAndErrors) {
    // Position 0 is not treated alike everywhere: Tensor.Dim answers 0 for axis 0, while
    // Tensor.Item and Tensor.SumAxis report an error for it. Tensor.Concat fails on "1" and "2"
    // because literal texts do not count as tensors there.
    const value_case cases[] = {
        {"Tensor.Shape", {"1, 2, 3; 4, 5, 6"}, "2,3"},
        {"Tensor.Shape", {"5"}, ""},
        {"Tensor.Dim", {"1, 2, 3; 4, 5, 6", "2"}, "3"},
        {"Tensor.Dim", {"1, 2, 3; 4, 5, 6", "0"}, "0"},
        {"Tensor.Numel", {"1, 2, 3; 4, 5, 6"}, "6"},
        {"Tensor.Item", {"1, 2; 3, 4", "3"}, "3"},
        {"Tensor.Item", {"1, 2; 3, 4", "0"}, "!elemento 0 não existe (há 4)"},
        {"Tensor.Item", {"1, 2; 3, 4", "5"}, "!elemento 5 não existe (há 4)"},
        {"Tensor.SumAxis", {"1, 2", "0"}, "!eixo 0 não existe"},
        {"Tensor.MaxAxis", {"1, 2", "-1"}, "!eixo -1 não existe"},
        {"Tensor.Concat", {"1", "2"}, "!concatene precisa de pelo menos um tensor"},
        {"Tensor.Add", {"1, 2", "abc"}, "!'abc' não é um número nem uma lista de números"},
        {"Tensor.MatMul", {"1, 2", "1, 2, 3"}, "!"},
        {"Tensor.Load", {"/nonexistent/t.qvt"}, "!"},
        {"Tensor.Backward", {"1, 2"}, "!a perda não depende de nenhum parâmetro (nada a derivar)"},
        {"Tensor.Zeros", {"1,2,3,4,5,6,7"}, "!forma com eixos demais (máximo 6)"},
    };
    blocks r;
    for (const value_case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.inputs[0]);
        qv_block* b = r.make(c.type, c.inputs);
        ASSERT_NE(b, nullptr);
        std::string err = r.eval(b);
        if (!c.text.empty() && c.text[0] == '!') {
            if (c.text.size() > 1)
                EXPECT_EQ(err, c.text.substr(1));
            else
                EXPECT_NE(err, "");
            // Tensor.Backward has no output port, so there may be no slot to look at. Where one
            // exists, a failed evaluation must leave it without a value.
            if (b->n_outputs) {
                EXPECT_EQ(b->outputs[0].kind, QV_NONE);
            }
            continue;
        }
        EXPECT_EQ(err, "");
        char text[64];
        qv_value_to_text(b->outputs[0], text, sizeof text);
        EXPECT_EQ(std::string(text), c.text);
    }
}

// Numbers that no conversion to an integer can hold, as a connected block may give them:
// each is refused with its own message before any cast.
TEST(TensorBlocks, NumbersBeyondIntegersRefused) {
    // The error is a format string whose %s, where present, receives the temporary file's path;
    // the range messages have none, and the spare argument is then ignored. The input field is the
    // port whose valid starting value gets replaced by the number under test.
    const struct {
        const char* type;
        uint32_t input;
        double value;
        const char* error;
    } cases[] = {
        {"Tensor.Range", 0, NAN, "tensor de nan até 10: as pontas precisam ser números"},
        {"Tensor.Range", 1, NAN, "tensor de 1 até nan: as pontas precisam ser números"},
        {"Tensor.Range", 1, INFINITY, "tensor grande demais (inf elementos)"},
        {"Tensor.Range", 1, 1e30,
         "tensor grande demais (1000000000000000019884624838656 "
         "elementos)"},
        {"Tensor.Bytes", 1, 1e30, "posição 1e+30 inválida para ler '%s'"},
        {"Tensor.Bytes", 1, -1e30, "posição -1e+30 inválida para ler '%s'"},
        {"Tensor.Bytes", 1, NAN, "posição nan inválida para ler '%s'"},
        {"Tensor.Bytes", 1, INFINITY, "posição inf inválida para ler '%s'"},
        {"Tensor.Bytes", 1, 5, "'%s' não tem 10 bytes a partir de 5 (leu 7)"},
    };
    tt::temp_dir dir;
    std::string path = dir.file("dados.bin");
    // The temporary stream closes at the end of this statement, so the data is on file before a
    // block reads it. It holds 12 bytes, which is why asking for 10 from position 5 reports that
    // only 7 were read.
    std::ofstream(path, std::ios::binary) << "0123456789ab";
    blocks r;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.value));
        bool range = std::strcmp(c.type, "Tensor.Range") == 0;
        qv_block* b = r.make(c.type, range ? std::vector<std::string>{"1", "10"}
                                           : std::vector<std::string>{path, "0", "10"});
        ASSERT_NE(b, nullptr);
        qv_block_set_default(b, c.input, qv_value_real(c.value));
        char error[512];
        std::snprintf(error, sizeof error, c.error, path.c_str());
        EXPECT_EQ(r.eval(b), error);
        EXPECT_EQ(b->outputs[0].kind, QV_NONE);
    }
}

// Whole-number inputs are checked as typed: cut to 32 bits first, 4294967299 became
// 2147483647 (a permutation of 8 GB) and the messages named that number instead.
TEST(TensorBlocks, WholeNumbersOutsideTheirRangeRefused) {
    const char* range = " fora do intervalo (de -2147483648 a 2147483647)";
    // Several numbers would look valid if only their low 32 bits were kept: 4294967297 is 2^32 + 1
    // and would turn into axis 1, as would -4294967295. Others sit just outside the limits, such
    // as 2147483648 and -2147483649. The shown field is the number exactly as the message must
    // print it.
    const struct {
        const char* type;
        std::vector<std::string> inputs;
        uint32_t input;
        qv_value value;
        const char* shown;
    } cases[] = {
        {"Tensor.Perm", {"10"}, 0, qv_value_integer(4294967299), "4294967299"},
        {"Tensor.Perm", {"10"}, 0, qv_value_integer(-4294967299), "-4294967299"},
        {"Tensor.Perm", {"10"}, 0, qv_value_integer(2147483648), "2147483648"},
        {"Tensor.Perm", {"10"}, 0, qv_value_real(1e20), "1e+20"},
        {"Tensor.Perm", {"10"}, 0, qv_value_real(-2147483649.0), "-2147483649"},
        {"Tensor.Perm", {"10"}, 0, qv_value_real(INFINITY), "inf"},
        // Typed as text: read from the digits, never through a double that rounds or
        // overflows on the way.
        {"Tensor.Perm", {"10"}, 0, qv_value_text("1e400"), "1e400"},
        {"Tensor.Perm", {"10"}, 0, qv_value_text("9223372036854775807"), "9223372036854775807"},
        {"Tensor.Perm", {"10"}, 0, qv_value_text("-9223372036854775809"), "-9223372036854775809"},
        {"Tensor.Slice", {"1, 2, 3", "1", "1", "2"}, 3, qv_value_integer(4294967298), "4294967298"},
        {"Tensor.Slice", {"1, 2, 3", "1", "1", "2"}, 2, qv_value_real(-3e9), "-3000000000"},
        {"Tensor.Rows", {"1, 2; 3, 4", "1", "2"}, 2, qv_value_integer(1ll << 40), "1099511627776"},
        {"Tensor.Transpose", {"1, 2; 3, 4", "1", "2"}, 1, qv_value_integer(4294967297),
         "4294967297"},
        {"Tensor.Flip", {"1, 2, 3", "1"}, 1, qv_value_real(5e9), "5000000000"},
        {"Tensor.SumAxis", {"1, 2, 3", "1"}, 1, qv_value_integer(4294967297), "4294967297"},
        {"Tensor.MaxAxis", {"1, 2, 3", "1"}, 1, qv_value_integer(-4294967295), "-4294967295"},
        {"Tensor.ArgMax", {"1, 2, 3", "1"}, 1, qv_value_integer(INT64_MAX),
         "9223372036854775807"},
        {"Tensor.Concat", {"", "", "1"}, 2, qv_value_integer(4294967297), "4294967297"},
    };
    blocks r;
    qv_block* src = r.make("Tensor.From", {"1, 2; 3, 4"});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.shown);
        qv_block* b = r.make(c.type, c.inputs);
        ASSERT_NE(b, nullptr);
        // Concat takes only tensor values, so it gets a real one here; with literals alone it has
        // its own error about needing a tensor, which is not the one under test.
        if (std::strcmp(c.type, "Tensor.Concat") == 0) qv_block_connect(b, 0, src, 0);
        qv_block_set_default(b, c.input, c.value);
        qv_value copy = c.value;  // the block keeps its own copy of a text
        qv_value_free(&copy);
        EXPECT_EQ(r.eval(b), std::string("número ") + c.shown + range);
        EXPECT_EQ(b->outputs[0].kind, QV_NONE);
    }
    // A number typed as text is shown as typed; the bounds themselves are whole numbers.
    qv_block* perm = r.make("Tensor.Perm", {"4294967299"});
    EXPECT_EQ(r.eval(perm), std::string("número 4294967299") + range);
    qv_block* slice = r.make("Tensor.Slice", {"1, 2, 3", "1", "1", "2"});
    // The largest accepted number is a legal end position even on an axis of 3 elements: the slice
    // stops at the axis end and yields all three values.
    qv_block_set_default(slice, 3, qv_value_integer(INT32_MAX));
    EXPECT_EQ(r.eval(slice), "");
    EXPECT_EQ(tt::values_of(blocks::tensor(slice)), (std::vector<float>{1, 2, 3}));
}

// A path longer than the block keeps is refused with its length, never cut to the name of
// another file; the longest one that fits is used whole.
TEST(TensorBlocks, BytesRefusesAPathTooLongToKeep) {
    tt::temp_dir dir;
    std::ofstream(dir.file("dados.bin"), std::ios::binary) << "0123456789";
    // The lengths 4095 and 4096 lie on both sides of the limit, and 100000 shows that the message
    // reports the full length rather than a capped one.
    const struct {
        size_t length;
        const char* error;  // null: the file is read
    } cases[] = {
        {4096, "caminho longo demais (4096 bytes; o máximo é 4095)"},
        {100000, "caminho longo demais (100000 bytes; o máximo é 4095)"},
        {4095, nullptr},
    };
    blocks r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // The same file, named through as many "/." as it takes to reach the length.
        const std::string name = "/dados.bin";
        std::string path = dir.path;
        while (path.size() + 2 + name.size() <= c.length) path += "/.";
        // The loop above stops with 0 or 1 characters to spare, and a slash fills the odd one,
        // since repeated slashes name the same place. With a 20-character directory and length
        // 4095, 4065 characters remain after the 10 of the name: 2032 pairs and one slash. The
        // directory must be short enough for the name to fit, or the subtraction would wrap
        // around.
        path += std::string(c.length - path.size() - name.size(), '/') + name;
        ASSERT_EQ(path.size(), c.length);
        qv_block* b = r.make("Tensor.Bytes", {path, "0", "4"});
        if (!c.error) {
            EXPECT_EQ(r.eval(b), "");
            // The first four characters, '0' to '3', come back as their byte codes 48 to 51.
            EXPECT_EQ(tt::values_of(blocks::tensor(b)), (std::vector<float>{48, 49, 50, 51}));
            continue;
        }
        EXPECT_EQ(r.eval(b), c.error);
        EXPECT_EQ(b->outputs[0].kind, QV_NONE);
    }
}

TEST(TensorBlocks, ConnectedTensors) {
    blocks r;
    qv_block* src = r.make("Tensor.From", {"1, 2; 3, 4"});
    qv_block* other = r.make("Tensor.From", {"5, 6"});
    // A tensor beside a number: only tensor values are concatenated, so it is a copy.
    qv_block* cat = r.make("Tensor.Concat", {"", "5", "1"});
    qv_block_connect(cat, 0, src, 0);
    // The source has not been evaluated on its own at this point, so this also shows that
    // evaluating a block first computes the blocks connected to it.
    EXPECT_EQ(r.eval(cat), "");
    ASSERT_NE(blocks::tensor(cat), nullptr);
    EXPECT_NE(blocks::tensor(cat), blocks::tensor(src));
    EXPECT_EQ(tt::values_of(blocks::tensor(cat)), (std::vector<float>{1, 2, 3, 4}));
    qv_block* cat2 = r.make("Tensor.Concat", {"", "", "2"});
    qv_block_connect(cat2, 0, src, 0);
    qv_block* col = r.make("Tensor.Reshape", {"", "2,1"});
    qv_block_connect(col, 0, other, 0);
    qv_block_connect(cat2, 1, col, 0);
    EXPECT_EQ(r.eval(cat2), "");
    // Joining along axis 2 appends the column [5, 6] to the rows: 1, 2 gains 5 and 3, 4 gains 6.
    EXPECT_EQ(tt::values_of(blocks::tensor(cat2)), (std::vector<float>{1, 2, 5, 3, 4, 6}));

    // From fed by another tensor block outputs a copy that takes no gradient back.
    qv_tensor* w = qvt::qt_param(src, 1, 1, std::vector<int32_t>{2}.data(), 1, 1.0f);
    ASSERT_NE(w, nullptr);
    // The comma expression takes an extra reference first and then passes w on, so the output of
    // src holds a reference apart from the one kept with the parameters.
    qvt::api_put(src, r.rt, (qvt::qt_retain(w), w));
    // Left dirty, src would be computed again from its text when a consumer is evaluated, and the
    // parameter just placed in its output would be replaced.
    src->dirty = 0;
    qv_block* from = r.make("Tensor.From");
    qv_block_connect(from, 0, src, 0);
    EXPECT_EQ(r.eval(from), "");
    ASSERT_NE(blocks::tensor(from), nullptr);
    EXPECT_NE(blocks::tensor(from), w);
    EXPECT_EQ(blocks::tensor(from)->requires_grad, 0);

    // Backward of a sum of the parameter, then its gradient through a block.
    qv_block* sum = r.make("Tensor.Sum");
    qv_block_connect(sum, 0, src, 0);
    EXPECT_EQ(r.eval(sum), "");
    qv_block* back = r.make("Tensor.Backward");
    qv_block_connect(back, 0, sum, 0);
    EXPECT_EQ(r.eval(back), "");
    qv_block* grad = r.make("Tensor.Grad");
    qv_block_connect(grad, 0, src, 0);
    EXPECT_EQ(r.eval(grad), "");
    // The derivative of w1 + w2 is 1 for each element, whatever the parameter's values are.
    EXPECT_EQ(tt::values_of(blocks::tensor(grad)), (std::vector<float>{1, 1}));
    qv_block* zero = r.make("Tensor.ZeroGrad", {""});
    EXPECT_EQ(r.eval(zero), "");
    // The gradient block is evaluated again because its earlier output shows the state before the
    // reset.
    EXPECT_EQ(r.eval(grad), "");
    EXPECT_EQ(tt::values_of(blocks::tensor(grad)), (std::vector<float>{0, 0}));
    // Parameters are looked up without a runtime, so any left here could shift the count and the
    // index 0 that another test relies on.
    qvt::qt_params_release(src);
}

// A tensor value whose block is gone is refused by membership, never followed.
TEST(TensorBlocks, StaleValueRefused) {
    blocks r;
    qv_block* src = r.make("Tensor.From", {"1, 2"});
    EXPECT_EQ(r.eval(src), "");
    qv_value stale = qv_value_block(src->outputs[0].payload.block);
    // Taken out of the list before the destruction, so that the fixture does not destroy the same
    // block again at the end.
    r.made.erase(std::find(r.made.begin(), r.made.end(), src));
    qv_block_destroy(src, r.rt);
    qv_block* numel = r.make("Tensor.Numel");
    qv_block_set_default(numel, 0, stale);
    std::string err = r.eval(numel);
    EXPECT_NE(err, "");
    EXPECT_EQ(numel->outputs[0].kind, QV_NONE);
}

TEST(TensorBlocks, ParamsAndFiles) {
    tt::temp_dir dir;
    blocks r;
    qv_block* layer = r.make("Tensor.Zeros");
    // These shapes hold 3 x 4 = 12 and 4 numbers, which makes the 16 that the count block must
    // report.
    int32_t w_shape[2] = {3, 4}, b_shape[1] = {4};
    ASSERT_NE(qvt::qt_param(layer, 1, 2, w_shape, 2, 0.1f), nullptr);
    ASSERT_NE(qvt::qt_param(layer, 2, 1, b_shape, 0, 0.0f), nullptr);
    qv_block* count = r.make("Tensor.Params");
    EXPECT_EQ(r.eval(count), "");
    EXPECT_EQ(count->outputs[0].payload.i, 16);

    std::string params = dir.file("modelo.qvt");
    qv_block* save = r.make("Tensor.ParamsSave", {params});
    EXPECT_EQ(r.eval(save), "");
    std::vector<float> before = tt::values_of(qvt::qt_param_at(0));
    // Overwriting the values after saving proves that the load really restores them; otherwise the
    // comparison would pass even if loading did nothing.
    for (uint64_t i = 0; i < qvt::qt_param_at(0)->numel; ++i) qvt::qt_param_at(0)->data[i] = 9;
    qv_block* load = r.make("Tensor.ParamsLoad", {params});
    EXPECT_EQ(r.eval(load), "");
    EXPECT_EQ(tt::values_of(qvt::qt_param_at(0)), before);
    qv_block* bad = r.make("Tensor.ParamsLoad", {dir.file("none.qvt")});
    EXPECT_NE(r.eval(bad), "");
    qvt::qt_params_release(layer);

    std::string file = dir.file("t.qvt");
    qv_block* save_t = r.make("Tensor.Save", {"1, 2; 3, 4", file});
    EXPECT_EQ(r.eval(save_t), "");
    qv_block* load_t = r.make("Tensor.Load", {file});
    EXPECT_EQ(r.eval(load_t), "");
    EXPECT_EQ(tt::values_of(blocks::tensor(load_t)), (std::vector<float>{1, 2, 3, 4}));

    std::string bytes = dir.file("dados.bin");
    std::ofstream(bytes, std::ios::binary).write("\x01\x02\x03\xff\x05", 5);
    // The start position counts bytes to skip, from 0, unlike the 1-based positions of the slicing
    // blocks. Skipping 1 byte leaves 2, 3, 255, 5, and the byte 0xff must read as 255, not as -1.
    qv_block* ok = r.make("Tensor.Bytes", {bytes, "1", "2,2"});
    EXPECT_EQ(r.eval(ok), "");
    EXPECT_EQ(tt::values_of(blocks::tensor(ok)), (std::vector<float>{2, 3, 255, 5}));
    qv_block* shortf = r.make("Tensor.Bytes", {bytes, "0", "10"});
    EXPECT_EQ(r.eval(shortf), "'" + bytes + "' não tem 10 bytes a partir de 0 (leu 5)");
    qv_block* missing = r.make("Tensor.Bytes", {dir.file("x.bin"), "0", "1"});
    EXPECT_EQ(r.eval(missing), "não abriu '" + dir.file("x.bin") + "': No such file or directory");
}

TEST(TensorBlocks, SeedRepeatsRandomBlocks) {
    blocks r;
    qv_block* seed = r.make("Tensor.Seed", {"7"});
    qv_block* randn = r.make("Tensor.Randn", {"4"});
    qv_block* perm = r.make("Tensor.Perm", {"5"});
    std::vector<float> first[2], second[2];
    // Both arrays decay to pointers here, so out writes into the originals. Each pass seeds first
    // and then draws in the same order, which keeps the two passes comparable.
    for (auto* out : {first, second}) {
        EXPECT_EQ(r.eval(seed), "");
        EXPECT_EQ(r.eval(randn), "");
        EXPECT_EQ(r.eval(perm), "");
        out[0] = tt::values_of(blocks::tensor(randn));
        out[1] = tt::values_of(blocks::tensor(perm));
    }
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[1], second[1]);
    // Equal passes alone would also accept a constant result; sorting shows that each number from
    // 1 to 5 occurs exactly once.
    std::vector<float> sorted = first[1];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<float>{1, 2, 3, 4, 5}));
}

// Parameters follow the block's id: a new block at a freed block's address starts afresh.
TEST(TensorBlocks, ParamsKeyedByIdNotAddress) {
    blocks r;
    qv_block* layer = r.make("Tensor.Zeros");
    int32_t shape[1] = {2};
    qv_tensor* first = qvt::qt_param(layer, 1, 1, shape, 1, 1.0f);
    // The same block and slot must return the existing tensor instead of creating another one.
    EXPECT_EQ(qvt::qt_param(layer, 1, 1, shape, 1, 1.0f), first);
    uint64_t old_id = layer->id;
    layer->id = old_id + 1000;  // what a new block at the same address looks like
    qv_tensor* second = qvt::qt_param(layer, 1, 1, shape, 1, 1.0f);
    EXPECT_NE(second, first);
    qvt::qt_params_release(layer);
    // The id is restored so that the fixture destroys the block under the identity it was created
    // with.
    layer->id = old_id;
}

TEST(TensorBlocks, TableRegistered) {
    blocks r;
    const char* types[] = {"Tensor.Zeros", "Tensor.ToImage", "Tensor.ParamsLoad", "Tensor.Params"};
    for (const char* name : types) EXPECT_NE(qv_library_find(r.lib, name), nullptr) << name;
    qv_type_block* zeros = qv_block_as_type(qv_library_find(r.lib, "Tensor.Zeros"));
    ASSERT_NE(zeros, nullptr);
    EXPECT_STREQ(zeros->defaults, "2,3");
    EXPECT_EQ(zeros->data_size, sizeof(qv_tensor_producer));
}

}  // namespace
